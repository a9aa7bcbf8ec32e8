// xperf text lines: field checks, size and offset conversion, process field.
#include <cstdlib>
#include <string>

#include "conversion/tokenizer_fixture.h"
#include "dkm_xperf_event.h"

namespace {

// Feeds single xperf text lines to the tokenizer and checks the result code, then the record and
// the latency bucket that an accepted line leaves behind. The fixture resets the conversion state,
// sets up the records and maps two disks before each of its tests, in that order. Lines fed within
// one test share that state. The process id parser is also tested directly, without the fixture.
class XperfTokenizer : public TokenizerTest {
protected:
    void SetUp() override {
        dkm_conversion_reset();
        ASSERT_EQ(0, initialize_records());
        // List position and disk number differ on purpose: disk 2 becomes device 0 and disk 0
        // becomes device 1, so a mix-up of the two shows. The differing case checks that both
        // spellings are matched.
        char d0[] = "disk2", d1[] = "Disk0";
        char* names[] = {d0, d1};
        ASSERT_EQ(0, build_dev_map_windows(names, 2));
    }
};

struct XRow {
    const char* line;
    dkm_tokenize_result_t expected;
    const char* note;
};

TEST_F(XperfTokenizer, SkipsHeadersZeroSizesAndUnmappedDisks) {
    // The zero size and disk 5 rows change one field of the accepted read line, so that field
    // alone explains the refusal.
    const XRow rows[] = {
        {"DiskRead, 1000000, 1, 2, 500, 0x1000, 0x2000, 0, 3, 0, 0, 0, 0, System (4), 0\n",
         DKM_TOKENIZE_RECORD, "read"},
        {"DiskWrite, 2000000, 1, 2, 500, 0x1000, 0x2000, 0, 3, 0, 0, 0, 0, System (4), 2\n",
         DKM_TOKENIZE_RECORD, "write"},
        {"DiskRead, TimeStamp, Thread, Irp, Elapsed, Size, Offset, a, QD, b, c, d, e, Process, Disk\n",
         DKM_TOKENIZE_NO_RECORD, "header"},
        {"DiskRead, 1000000, 1, 2, 500, 0x0, 0x2000, 0, 3, 0, 0, 0, 0, System (4), 0\n",
         DKM_TOKENIZE_NO_RECORD, "zero size"},
        {"DiskRead, 1000000, 1, 2, 500, 0x1000, 0x2000, 0, 3, 0, 0, 0, 0, System (4), 5\n",
         DKM_TOKENIZE_NO_RECORD, "disk 5 unmapped"},
        {"DiskRead, 1000000, 1, 2, 500, 0x1000, 0x2000, 0, 3, 0, 0, 0, 0, System 4, 0\n",
         DKM_TOKENIZE_NO_RECORD, "no parenthesis"},
        {"DiskRead, 1000000, 1, 2, 500, 0x1000, 0x2000, 0, 3, 0, 0, 0, 0, (4\n", DKM_TOKENIZE_NO_RECORD,
         "no closing parenthesis"},
        {"FileRead, 1000000, 1, 2, 500, 0x1000, 0x2000, 0, 3, 0, 0, 0, 0, System (4), 0\n",
         DKM_TOKENIZE_NO_RECORD, "other event"},
        {"DiskRead, 1000000, 1, 2, 500, 0x1000\n", DKM_TOKENIZE_NO_RECORD, "too few fields"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        EXPECT_EQ(row.expected, feed(xperf_tokenize, row.line));
    }
}

TEST_F(XperfTokenizer, FillsRecordFromFields) {
    // A fatal check, because the lines below read the record that only an accepted line fills.
    ASSERT_EQ(DKM_TOKENIZE_RECORD,
              feed(xperf_tokenize,
                   "DiskWrite, 3456789, 1, 2, 1234, 0x1000, 0x2000, 0, 7, 0, 0, 0, 0, My App (1234), 0\n"));
    const dkm_io_record_t& r = rec();
    EXPECT_EQ(1, r.device_id);  // Disk0 is the second entry
    EXPECT_EQ('W', r.event_type);
    // Sizes and offsets are hexadecimal bytes, counted here in 512-byte blocks: 0x1000 is 4096
    // bytes or 8 blocks, and 0x2000 gives block 16.
    EXPECT_EQ(8u, r.number_of_blocks);
    EXPECT_EQ(16u, r.start_lba);
    // The space inside the name is dropped.
    EXPECT_STREQ("MyApp", r.process_name);
    EXPECT_EQ(1234u, r.process_id);
    EXPECT_EQ(7, r.QD);
    // The time stamp is divided by 1000 and cut off, not rounded: 3456789 gives 3456. The elapsed
    // field stays 1234.
    EXPECT_EQ(3456u, r.start_time);
    EXPECT_EQ(1234u, r.service_time);
    EXPECT_EQ(0, r.cpu);
    EXPECT_EQ(1234u, bucket(3).dkm_disk_side_latency);
    EXPECT_EQ(0u, bucket(3).dkm_cpu_side_latency);
    EXPECT_EQ(1u, bucket(3).dkm_no_ios_in_bucket);
    EXPECT_EQ(1, dkm_get_total_trace_pid());
}

TEST_F(XperfTokenizer, LooksForTheProcessIdInTheFirst33CharactersOnly) {
    auto line = [](size_t nameLength) {
        return "DiskRead, 1, 1, 2, 5, 0x200, 0x0, 0, 1, 0, 0, 0, 0, " + std::string(nameLength, 'n') +
               "(9), 2\n";
    };
    // With 30 letters, '(' is at position 30, '9' at 31 and ')' at 32, the last place searched.
    // One more letter moves ')' out of reach.
    ASSERT_EQ(DKM_TOKENIZE_RECORD, feed(xperf_tokenize, line(30).c_str())) << "')' at position 32";
    EXPECT_EQ(std::string(30, 'n'), rec().process_name);
    EXPECT_EQ(9u, rec().process_id);
    EXPECT_EQ(0, rec().device_id);
    EXPECT_EQ(DKM_TOKENIZE_NO_RECORD, feed(xperf_tokenize, line(31).c_str())) << "')' at position 33";
}

// The process id is read as the C library's atoi reads it, overflow included.
TEST(XperfProcessId, ReadsAsAtoi) {
    // The values sit on both sides of the 32-bit and 64-bit limits. The last has 22 digits but is
    // only 42, so the digit count must not decide overflow.
    const char* const texts[] = {"4)",
                                 "1234)",
                                 ")",
                                 "",
                                 "-12)",
                                 "+7)",
                                 " \t 42)",
                                 "4x2)",
                                 "--1)",
                                 "2147483647)",
                                 "2147483648)",
                                 "-2147483649)",
                                 "4294967296)",
                                 "9223372036854775807)",
                                 "9223372036854775808)",
                                 "-9223372036854775809)",
                                 "99999999999999999999999)",
                                 "0000000000000000000042)"};
    // The expected value comes from atoi at run time, since the C standard does not define its
    // result out of range.
    for (const char* text : texts) EXPECT_EQ(std::atoi(text), dkm_xperf_process_id(text)) << text;
}

}  // namespace
