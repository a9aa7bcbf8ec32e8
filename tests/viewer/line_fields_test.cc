// Field parsing by the layout's kinds: what printf writes is accepted,
// anything else is refused with the field, its column and what was expected.
#include "line_fields.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dkm_profile_layout.h"
#include "dkm_record_line.h"
#include "profile_lines.h"

namespace {

// Checks the reader's field parser from two sides. The first test feeds parse_fields a table of
// lines against small layouts and compares acceptance or, for a refusal, the failing field and
// column. The second formats one record with the writer's own code and with printf, requires equal
// bytes, and then parses that line back. Together they tie reader and writer to one line format,
// so a change to either has to keep both tests passing.
TEST(LineFields, ParsesAndRefusesByKind) {
    const dkm_field_layout s32[] = {{"a", dkm_field_kind::kS32, DKM_SEP_NEXT},
                                    {"b", dkm_field_kind::kS32, DKM_SEP_END}};
    const dkm_field_layout s64[] = {{"a", dkm_field_kind::kS64, DKM_SEP_END}};
    // The text is not escaped, so a quote may occur inside it. In the row with "b", the quote
    // after b is also followed by a comma and a blank, yet the line is accepted: ending the text
    // there would leave something other than the word Reserved.
    const dkm_field_layout text[] = {{"t", dkm_field_kind::kTEXT, DKM_SEP_NEXT},
                                     {"w", dkm_field_kind::kWORD, DKM_SEP_END}};
    // Follows a printf width of 30 with two decimals. The width is a minimum: shorter values must
    // be padded to 30 with blanks, while a longer one, such as the 34-character row, stands
    // without any.
    const dkm_field_layout mb[] = {{"m", dkm_field_kind::kMB, DKM_SEP_END}};
    const dkm_field_layout qd[] = {{"q", dkm_field_kind::kQD, DKM_SEP_END}};
    const struct {
        const dkm_field_layout* layout;
        size_t count;
        std::string line;
        bool ok;
        // Both positions count from 0. In "12, x" the second field is field 1 and starts at column
        // 4; in "12,1" the fault is the separator of field 0, at column 2.
        size_t field;   // failing field
        size_t column;  // where
        const char* note;
    } rows[] = {
        {s32, 2, "12, -7", true, 0, 0, "two integers"},
        {s32, 2, "2147483647, -2147483648", true, 0, 0, "32-bit limits"},
        {s32, 2, "2147483648, 1", false, 0, 0, "above the 32-bit range"},
        {s32, 2, "012, 1", false, 0, 0, "printf writes no leading zero"},
        {s32, 2, "-0, 1", false, 0, 0, "nor -0"},
        {s32, 2, "12,1", false, 0, 2, "separator without its blank"},
        {s32, 2, "12, 1 ", false, 1, 5, "bytes after the last field"},
        {s32, 2, "12, x", false, 1, 4, "a letter"},
        {s64, 1, "9223372036854775807", true, 0, 0, "64-bit maximum"},
        {s64, 1, "9223372036854775808", false, 0, 0, "above it"},
        {text, 2, "\"a \"b\", c\", Reserved", true, 0, 0,
         "a quote inside the text, not before the separator"},
        {text, 2, "\"\", Reserved", true, 0, 0, "empty text"},
        {text, 2, "\"open, Reserved", false, 0, 0, "no closing quote"},
        {text, 2, "\"x\", Reserve", false, 1, 5, "the word cut short"},
        {mb, 1, std::string(26, ' ') + "0.00", true, 0, 0, "30 characters wide"},
        {mb, 1, std::string(25, ' ') + "0.00", false, 0, 0, "29 characters"},
        {mb, 1, std::string(26, ' ') + "0.000", false, 0, 30, "three decimals"},
        {mb, 1, "1234567890123456789012345678901.00", true, 0, 0, "wider than 30 without blanks"},
        {qd, 1, "1.281791", true, 0, 0, "six decimals"},
        {qd, 1, "1.28", false, 0, 0, "two decimals"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        // Room for two values, the largest count in the table; a row with a longer layout needs a
        // larger array.
        inspect::field_value v[2];
        inspect::field_error err;
        EXPECT_EQ(inspect::parse_fields(row.line, row.layout, row.count, v, &err), row.ok) << err.expected;
        // The positions matter only for refused lines; the zeros in the accepted rows are fillers.
        if (!row.ok) {
            EXPECT_EQ(err.field, row.field);
            EXPECT_EQ(err.column, row.column);
        }
    }
}

// The writer's hand-written record formatter and the layout's format are
// the same line: the reader's field list then fits what the writer writes.
TEST(LineFields, TheWritersRecordLineIsTheLayoutsFormat) {
    dkm_io_record_t r{};
    // Needs more than 32 bits, so a formatter or parser that cut the address short would be
    // noticed.
    r.start_lba = 1ull << 40;
    // The int cast in the printf call below turns this into -1, and the process id likewise. The
    // reader has to bring both back as 4294967295.
    r.number_of_blocks = 4294967295u;
    r.event_type = 'W';
    r.device_id = 3;
    r.process_id = 4294967295u;
    std::snprintf(r.process_name, sizeof r.process_name, "%s", "kworker/u8:2");
    r.start_time = 123456;
    r.service_time = 7;
    r.cpu = 65535;
    r.QD = -1;
    char fast[DKM_RECORD_LINE_BYTES];
    const size_t len = dkm_format_record_line(fast, &r, "sdc");
    char via_printf[256];
    std::snprintf(via_printf, sizeof via_printf, DKM_RECORD_LINE_FORMAT, static_cast<long long>(r.start_lba),
                  static_cast<int>(r.number_of_blocks), r.event_type, "sdc", r.device_id,
                  static_cast<int>(r.process_id), r.process_name, static_cast<long long>(r.start_time),
                  static_cast<long long>(r.service_time), static_cast<int>(r.cpu), r.QD,
                  DKM_PROFILER_RESERVED_TEXT);
    // Built from the returned length, so bytes beyond the line in `fast` play no part. ASSERT,
    // since parsing back means little once the two lines differ.
    ASSERT_EQ(std::string(fast, len), via_printf);
    inspect::record_line parsed;
    inspect::field_error err;
    // The last byte is left off because the parser takes a line without its ending and refuses
    // bytes after the last field.
    ASSERT_TRUE(inspect::parse_record(std::string(fast, len - 1), &parsed, &err)) << err.expected;
    EXPECT_EQ(parsed.start_lba, r.start_lba);
    EXPECT_EQ(parsed.blocks, r.number_of_blocks);
    EXPECT_EQ(parsed.process_id, r.process_id);
    EXPECT_EQ(parsed.process_name, "kworker/u8:2");
    EXPECT_EQ(parsed.device_name, "sdc");
    EXPECT_EQ(parsed.qd, -1);
}

}  // namespace
