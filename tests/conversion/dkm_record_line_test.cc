// The hand-written record line must give exactly the bytes of the printf
// format the profile defines, for ordinary and extreme field values.
#include "dkm_record_line.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Builds the expected line. The casts to signed types decide how large values print: a start_lba
// of UINT64_MAX gives -1. The device name comes from the dev argument, since the record holds just
// the numeric device_id.
std::string viaPrintf(const dkm_io_record_t& r, const char* dev) {
    // Room to spare: with both names cut to 31 characters and each number at its widest, the
    // format yields 208 characters.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%lld, %d, \"%c\", \"%.31s\", %d, %d, \"%.31s\", %lld,%lld, %d, %d, %s\n",
                  static_cast<long long>(r.start_lba), static_cast<int>(r.number_of_blocks), r.event_type,
                  dev, r.device_id, static_cast<int>(r.process_id), r.process_name,
                  static_cast<long long>(r.start_time), static_cast<long long>(r.service_time),
                  static_cast<int>(r.cpu), r.QD, "Reserved");
    return buf;
}

dkm_io_record_t record(U64 lba, U32 blocks, char type, S32 dev, U32 pid, const char* name, U64 start, U64 svc,
                       U16 cpu, S32 qd) {
    // Zeroed first, so the bytes of process_name behind the copied text are defined.
    dkm_io_record_t r{};
    r.start_lba = lba;
    r.number_of_blocks = blocks;
    r.event_type = type;
    r.device_id = dev;
    r.process_id = pid;
    // Cuts a name that does not fit and keeps the terminator.
    std::snprintf(r.process_name, sizeof r.process_name, "%s", name);
    r.start_time = start;
    r.service_time = svc;
    r.cpu = cpu;
    r.QD = qd;
    return r;
}

TEST(RecordLine, SameBytesAsTheProfileFormat) {
    const std::string longName(40, 'd');
    struct Row {
        dkm_io_record_t rec;
        std::string dev;
        const char* note;
    } rows[] = {
        {record(64, 8, 'R', 0, 4000, "NULL", 0, 6664, 0, 0), "sda", "ordinary read"},
        {record(0, 0, 'W', 1, 0, "", 0, 0, 0, 0), "", "zeros and empty texts"},
        {record(UINT64_MAX, UINT32_MAX, 'X', INT32_MAX, UINT32_MAX, "System", UINT64_MAX, (1ull << 63),
                UINT16_MAX, INT32_MIN),
         longName, "extremes: unsigned fields print signed, names cut to 31"},
        {record(1ull << 40, 2048, 'r', 63, 2147483647u, "sqlservr.exe", 123456789012ull, 7, 1, -3), "Disk12",
         "large values"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        // The 64 spare bytes let a line slightly over the limit fail the length check below
        // instead of overrunning the buffer.
        char buf[DKM_RECORD_LINE_BYTES + 64];
        size_t len = dkm_format_record_line(buf, &row.rec, row.dev.c_str());
        std::string expected = viaPrintf(row.rec, row.dev.c_str());
        // Built from the returned length, so a wrong length fails even when the bytes are right.
        EXPECT_EQ(expected, std::string(buf, len));
        // The terminator is written but not counted in len, hence the + 1 in the next check.
        EXPECT_EQ('\0', buf[len]);
        EXPECT_LE(len + 1, static_cast<size_t>(DKM_RECORD_LINE_BYTES));
    }
}

// Every digit count, at both edges and negative (the fields are printed signed).
TEST(RecordLine, NumbersAtEveryDigitCountEdge) {
    unsigned long long power = 1;
    for (int digits = 1; digits <= 20; ++digits) {
        // With power at 100 this gives 99, 100, 101 and, read as signed, -100 and -99.
        for (unsigned long long v : {power - 1, power, power + 1, 0ull - power, 0ull - power + 1}) {
            // The 32-bit fields take the low half of v, so 10000000000 becomes 1410065408 there.
            // As signed, ~v is -v - 1: 99 puts -100 in the service time.
            dkm_io_record_t r = record(v, static_cast<U32>(v), 'R', static_cast<S32>(v), 1, "p", v, ~v, 1, 1);
            char buf[DKM_RECORD_LINE_BYTES + 64];
            size_t len = dkm_format_record_line(buf, &r, "sda");
            EXPECT_EQ(viaPrintf(r, "sda"), std::string(buf, len)) << v;
        }
        // The last round uses 10^19, which still fits in 64 unsigned bits; another multiplication
        // would wrap.
        if (digits < 20) power *= 10;
    }
}

}  // namespace
