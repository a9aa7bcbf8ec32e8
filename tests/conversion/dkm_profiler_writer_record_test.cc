// Per-record statistics of the profile writer: size and alignment classes,
// megabyte columns, LBA range, unknown event types and the trace end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversion/writer_fixture.h"

namespace {

using dkmtest::mb;
using dkmtest::mbZeros;
using dkmtest::region;

class RecordStats : public dkmtest::WriterTest {
protected:
    // One device "sda" of 500 GB, the given records in one batch, no buckets;
    // returns the profile.
    std::string profileOf(std::vector<dkm_io_record_t> records) {
        request({{"sda", 500}});
        EXPECT_EQ(dkm_writer_vd_initialise(&inp_), 0);
        EXPECT_EQ(batch(records), 0);
        return finish();
    }
    static std::string vdRegion(const std::string& file) { return file.substr(1084, 991); }
};

// Each class gets its lower bound as a read and its upper bound as a write,
// so a bound in the wrong class leaves one count at 0 and another at 2.
TEST_F(RecordStats, CountsEverySizeClassAtBothBounds) {
    static const U32 lower[] = {0, 2, 9, 33, 129, 513, 1025, 32769, 524289, 2097153};
    static const U32 upper[] = {1, 8, 32, 128, 512, 1024, 32768, 524288, 2097152, 4294967295u};
    std::vector<dkm_io_record_t> records;
    for (U32 blocks : lower) records.push_back(rec(0, 1, blocks, 'R'));
    for (U32 blocks : upper) records.push_back(rec(0, 1, blocks, 'W'));
    // Lower bounds read: 0, 2, 9, 33, 129, 513, 1025, 32769, 524289, 2097153 blocks / 2048.
    const std::string readMb = mb("0.00") + mb("0.00") + mb("0.00") + mb("0.02") + mb("0.06") + mb("0.25") +
                               mb("0.50") + mb("16.00") + mb("256.00") + mb("1024.00");
    // Upper bounds written; 4294967295 blocks round to 2^32 as a float.
    const std::string writeMb = mb("0.00") + mb("0.00") + mb("0.02") + mb("0.06") + mb("0.25") + mb("0.50") +
                                mb("16.00") + mb("256.00") + mb("1024.00") + mb("2097152.00");
    const std::string vd =
        "991, \"sda\", 20, 1, 4294967296, 10, 10, "
        "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
        "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, " +
        readMb + writeMb +
        "10, 0, 0, 0, 0, 0, 0, "
        "10, 0, 0, 0, 0, 0, 0, "
        "500, Reserved\n";
    EXPECT_EQ(vdRegion(profileOf(records)), region(vd, 991));
}

// Reads and writes spread differently over the classes, so swapped rows or
// swapped directions show.
TEST_F(RecordStats, CountsEveryAlignmentClass) {
    std::vector<dkm_io_record_t> records;
    for (U64 lba : {64, 96, 48, 8, 4, 2, 3, 0}) records.push_back(rec(0, lba, 1, 'R'));
    for (U64 lba : {128, 192, 160, 24, 5}) records.push_back(rec(0, lba, 1, 'W'));
    const std::string file = profileOf(records);
    const std::string vd =
        "991, \"sda\", 13, 0, 193, 5, 8, "
        "8, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
        "5, 0, 0, 0, 0, 0, 0, 0, 0, 0, " +
        mbZeros(20) +
        "2, 1, 1, 1, 1, 1, 1, "
        "1, 0, 0, 1, 0, 1, 2, "
        "500, Reserved\n";
    EXPECT_EQ(vdRegion(file), region(vd, 991));
    EXPECT_EQ(file.rfind("1, 1, 1083, 707070, 1084, 1, 2075, 13, ", 0), 0u);
    EXPECT_NE(logText().find(" LBA 0 .. Adding to 512b LBA alignment \n"), std::string::npos);
}

// Written and counted as an event and as a write alignment, but in no size
// class and neither as read nor as write.
TEST_F(RecordStats, WritesAnUnknownEventTypeWithoutASizeClass) {
    const std::string file = profileOf({rec(0, 1, 8, 'X', 4, 10)});
    const std::string vd =
        "991, \"sda\", 1, 1, 9, 0, 0, "
        "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
        "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, " +
        mbZeros(20) +
        "0, 0, 0, 0, 0, 0, 0, "
        "1, 0, 0, 0, 0, 0, 0, "
        "500, Reserved\n";
    EXPECT_EQ(vdRegion(file), region(vd, 991));
    EXPECT_EQ(file.substr(2075), "1, 8, \"X\", \"sda\", 0, 1234, \"NULL\", 4,10, 0, 0, Reserved\n");
    EXPECT_EQ(file.rfind("1, 1, 1083, 707070, 1084, 1, 2075, 1, ", 0), 0u);
    EXPECT_NE(logText().find("Unknown Event Type mentioned \n"), std::string::npos);
}

TEST_F(RecordStats, AcceptsLowerCaseReadAndWriteTypes) {
    const std::string file = profileOf({rec(0, 2, 1, 'r'), rec(0, 4, 1, 'w')});
    EXPECT_EQ(dkm_vd_header[0]->data.total_reads, 1u);
    EXPECT_EQ(dkm_vd_header[0]->data.total_writes, 1u);
    EXPECT_EQ(dkm_vd_header[0]->align_data.read_align_1kb, 1u);
    EXPECT_EQ(dkm_vd_header[0]->align_data.write_align_2kb, 1u);
}

// Megabyte totals are running 32-bit float sums: past 2^24 MB the float step
// is 2, so 16777216 + 1025 comes out as 16778240 (a double sum would show 16778241).
TEST_F(RecordStats, SumsMegabytesInSinglePrecision) {
    std::vector<dkm_io_record_t> records;
    records.reserve(12);
    for (int i = 0; i < 8; ++i) records.push_back(rec(0, 64, 4294967295u, 'R'));
    records.push_back(rec(0, 64, 2099200, 'R'));
    for (int i = 0; i < 3; ++i) records.push_back(rec(0, 64, 1536, 'W'));
    const std::string vd =
        "991, \"sda\", 12, 64, 4294967359, 3, 9, "
        "0, 0, 0, 0, 0, 0, 0, 0, 0, 9, "
        "0, 0, 0, 0, 0, 0, 3, 0, 0, 0, " +
        mbZeros(9) + mb("16778240.00") + mbZeros(6) + mb("2.25") + mbZeros(3) +
        "0, 0, 0, 0, 0, 0, 9, "
        "0, 0, 0, 0, 0, 0, 3, "
        "500, Reserved\n";
    EXPECT_EQ(vdRegion(profileOf(records)), region(vd, 991));
}

TEST_F(RecordStats, AddsAQuarterOfAFourKilobyteBlockForAnEightBlockWrite) {
    (void)profileOf({rec(0, 8, 8, 'W')});
    EXPECT_EQ(dkm_vd_header[0]->data.between512B_4K_write_count, 1u);
    EXPECT_EQ(dkm_vd_header[0]->dataext.between512B_4K_write_mb, 0.00390625f);
    EXPECT_EQ(dkm_vd_header[0]->dataext.between512B_4K_read_mb, 0.0f);
    EXPECT_EQ(dkm_vd_header[0]->data.between512B_4K_read_count, 0u);
}

// The first record of a device sets both bounds; later ones only widen them.
TEST_F(RecordStats, TracksTheLbaRangeFromTheFirstRecordOn) {
    struct Row {
        std::vector<std::pair<U64, U32>> ios;  // {start LBA, blocks}
        U64 minLba;
        U64 maxLba;
        const char* note;
    };
    const Row rows[] = {
        {{{0, 8}, {100, 8}}, 0, 108, "first record at LBA 0 keeps min_lba 0"},
        {{{100, 8}, {0, 1}}, 0, 108, "a later record at LBA 0 lowers min_lba to 0"},
        {{{500, 8}, {100, 8}}, 100, 508, "lower start widens down"},
        {{{100, 8}, {200, 50}}, 100, 250, "higher end widens up"},
        {{}, 0, 0, "a device without records"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        dkm_writer_reset_for_test();
        request({{"sda", 500}, {"sdb", 500}});
        ASSERT_EQ(dkm_writer_vd_initialise(&inp_), 0);
        std::vector<dkm_io_record_t> records = {rec(0, 7, 1, 'R')};
        for (const auto& io : row.ios) records.push_back(rec(1, io.first, io.second, 'R'));
        ASSERT_EQ(batch(records), 0);
        EXPECT_EQ(dkm_vd_header[1]->min_lba, row.minLba);
        EXPECT_EQ(dkm_vd_header[1]->max_lba, row.maxLba);
    }
}

TEST_F(RecordStats, KeepsTheLatestRecordEndInMilliseconds) {
    struct Row {
        std::vector<std::pair<U64, U64>> times;  // {start ms, service µs}
        U64 traceEnd;
        const char* note;
    };
    const Row rows[] = {
        {{{5000, 2500}, {5001, 0}}, 5002, "service time truncates to whole ms"},
        {{{5001, 0}, {5000, 2500}}, 5002, "order does not matter"},
        {{{0, 999}}, 0, "under one ms ends at 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        dkm_writer_reset_for_test();
        request({{"sda", 500}});
        ASSERT_EQ(dkm_writer_vd_initialise(&inp_), 0);
        std::vector<dkm_io_record_t> records;
        for (const auto& t : row.times) records.push_back(rec(0, 8, 8, 'R', t.first, t.second));
        ASSERT_EQ(batch(records), 0);
        EXPECT_EQ(dkm_trace_end, row.traceEnd);
    }
}

}  // namespace
