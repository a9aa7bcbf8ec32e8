// Completion of the profile: latency lines and header averages, the header
// line with its times and texts, the VD region limit, and short writes.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "conversion/writer_fixture.h"

namespace {

using dkmtest::region;

class ProfileFinish : public dkmtest::WriterTest {
protected:
    // One device and one 55-byte record line, so latency lines start at 2130.
    void startWithOneRecord() {
        request({{"sda", 500}});
        ASSERT_EQ(dkm_writer_vd_initialise(&inp_), 0);
        std::vector<dkm_io_record_t> records = {rec(0, 8, 8, 'R')};
        ASSERT_EQ(batch(records), 0);
    }
    static std::string headerLine(const std::string& file) { return file.substr(0, file.find('\n') + 1); }
};

TEST_F(ProfileFinish, WritesLatencyLinesWithRatesQueueDepthsAndAverages) {
    startWithOneRecord();
    std::vector<dkm_latency_bucket_t> buckets = {
        bucket(10, 1999990, 2000000, 1000),  // 1000 I/O per s x 2000 µs: depth 2
        bucket(20, 0, 0, 0),                 // no I/O: rate and depth 0
        bucket(31, 899000, 900000, 900),     // depth 0.9
        bucket(40, 1800000, 1900000, 1900),  // depth 1.9
        bucket(99, 99, 99, 99),              // the highest bucket number itself is not written
    };
    buckets[4].dkm_bucket_iops = -7;
    EXPECT_EQ(latency(buckets, 4, 1, 3), 46);  // bytes of the last line
    const std::string file = complete();
    EXPECT_EQ(file.substr(2130),
              "10, 1999990, 1000, 2000000, 1000, 2.000000, 0\n"
              "20, 0, 0, 0, 0, 0.000000, 0\n"
              "31, 899000, 900, 900000, 900, 0.900000, 0\n"
              "40, 1800000, 1900, 1900000, 1900, 1.900000, 0\n");
    // cpu (10+20+31+40)/4 = 25; disk 4698990/4 = 1174747; depth sum truncates
    // at every step: 2, 2, 2 (2.9), 3 (3.9), so 3/4 = 0.
    EXPECT_EQ(headerLine(file).substr(headerLine(file).find("\"das\"")),
              "\"das\", 2130, 4, 1, 3, 25, 1174747, 0, Reserved\n");
    EXPECT_EQ(buckets[0].dkm_bucket_iops, 1000);
    EXPECT_EQ(buckets[0].dkm_bucket_qd, 2.0f);
    EXPECT_EQ(buckets[4].dkm_bucket_iops, -7);
}

TEST_F(ProfileFinish, TruncatesTheRateToWholeIosPerIntervalAndPrintsTheBandwidth) {
    startWithOneRecord();
    std::vector<dkm_latency_bucket_t> buckets = {bucket(7, 5, 3000000, 1000, 42)};
    EXPECT_GT(latency(buckets, 1, 3, 1), 0);
    const std::string file = complete();
    // 1000 / 3 = 333 per s; 333 x 3000 µs / 1e6 = 0.999.
    EXPECT_EQ(file.substr(2130), "7, 5, 1000, 3000000, 333, 0.999000, 42\n");
    EXPECT_NE(headerLine(file).find("\"das\", 2130, 1, 3, 1, 7, 5, 0, Reserved\n"), std::string::npos);
}

TEST_F(ProfileFinish, StoresWidthAndThreadsButNoAveragesWithoutBuckets) {
    startWithOneRecord();
    std::vector<dkm_latency_bucket_t> none;
    EXPECT_EQ(latency(none, 0, 2, 5), 0);
    const std::string file = complete();
    EXPECT_EQ(file.size(), 2130u);
    EXPECT_NE(headerLine(file).find("\"das\", 2130, 0, 2, 5, 0, 0, 0, Reserved\n"), std::string::npos);
}

TEST_F(ProfileFinish, DatesAConvertedTraceFromNowForItsLength) {
    request({{"sda", 500}});
    inp_.end_time = inp_.start_time;  // an existing trace: both times equal
    ASSERT_EQ(dkm_writer_vd_initialise(&inp_), 0);
    std::vector<dkm_io_record_t> records = {rec(0, 8, 8, 'R', 5000, 2500), rec(0, 8, 8, 'W', 5001, 0)};
    ASSERT_EQ(batch(records), 0);
    const time_t before = time(nullptr);
    (void)finish();
    const time_t after = time(nullptr);
    EXPECT_GE(dkm_writer_header->start_time, static_cast<U64>(before));
    EXPECT_LE(dkm_writer_header->start_time, static_cast<U64>(after));
    EXPECT_EQ(dkm_writer_header->end_time - dkm_writer_header->start_time, 5u);  // 5002 ms
    const std::string times = std::to_string(dkm_writer_header->start_time) + ", " +
                              std::to_string(dkm_writer_header->end_time) + ", ";
    EXPECT_NE(headerLine(dkmtest::readFile(path_)).find(", 17767, " + times), std::string::npos);
}

// Quotes and commas inside texts are written as they are.
TEST_F(ProfileFinish, WritesTheLongestDescriptionAndNameWhole) {
    const std::string name(130, 'n');
    request({{"sda", 500}}, name);
    const std::string desc = "a,\"b" + std::string(251, 'd');
    ASSERT_EQ(desc.size(), 255u);
    snprintf(inp_.desc_value, sizeof inp_.desc_value, "%s", desc.c_str());
    ASSERT_EQ(dkm_writer_vd_initialise(&inp_), 0);
    const std::string file = finish();
    const std::string header =
        "1, 1, 1083, 707070, 1084, 1, 2075, 0, \"" + desc + "\", \"" + name.substr(0, 127) +
        "\", 17767, 1362387903, 1362388023, \"das\", 2075, 0, 1, 1, 0, 0, 0, Reserved\n";
    EXPECT_EQ(file.substr(0, 1084), region(header, 1084));
}

TEST_F(ProfileFinish, WritesAnEmptyDescriptionAsTwoQuotes) {
    request({{"sda", 500}});
    inp_.desc_value[0] = '\0';
    ASSERT_EQ(dkm_writer_vd_initialise(&inp_), 0);
    EXPECT_NE(headerLine(finish()).find(", 0, \"\", \"run1.dt\", "), std::string::npos);
}

// Counters in the quintillions add 14 x 18 digits: 252 bytes over a plain line.
void inflateAlignment(dkm_profile_vd_info_t* vd) {
    U64* counters = &vd->align_data.read_align_512b;
    for (int i = 0; i < 14; ++i) counters[i] = 1000000000000000000ull;
}

TEST_F(ProfileFinish, RefusesAVdLineThatWouldRunIntoTheRecords) {
    startWithOneRecord();
    inflateAlignment(dkm_vd_header[0]);
    std::vector<dkm_latency_bucket_t> none;
    ASSERT_EQ(latency(none, 0, 1, 1), 0);
    ASSERT_EQ(dkm_writer_update_header(), 0);
    EXPECT_EQ(dkm_writer_update_vd_header(), -1);
    EXPECT_NE(filepointer, nullptr);  // left open, like any failed VD line
    EXPECT_FALSE(dkmtest::fileExists(path_)) << "an unfinished profile has no name";
    const std::string file = partial();
    EXPECT_EQ(file.substr(1084, 991), std::string(991, '\0'));
    EXPECT_NE(logText().find("VD Header of device 0 does not fit its region (1036 of 991 bytes) \n"),
              std::string::npos);
}

// The limit is the whole region: one long line may use room the next one leaves.
TEST_F(ProfileFinish, LetsOneLongVdLineUseRoomTheOthersLeave) {
    request({{"sda", 500}, {"sdb", 500}});
    ASSERT_EQ(dkm_writer_vd_initialise(&inp_), 0);
    std::vector<dkm_io_record_t> records = {rec(1, 8, 8, 'R')};
    ASSERT_EQ(batch(records), 0);
    inflateAlignment(dkm_vd_header[0]);
    const std::string file = finish();
    const size_t second = 1084 + 783 + 252;  // the first line's end
    EXPECT_EQ(file[second - 1], '\n');
    EXPECT_EQ(file.substr(second, 12), "991, \"sdb\", ");
    const size_t end = second + file.substr(second).find('\n') + 1;
    EXPECT_EQ(file.substr(end, 3066 - end), std::string(3066 - end, '\0'));
    EXPECT_EQ(file.substr(3066), "8, 8, \"R\", \"sdb\", 1, 1234, \"NULL\", 0,0, 0, 0, Reserved\n");
}

TEST_F(ProfileFinish, FailsABatchThatReachedTheFileOnlyInPart) {
    request({{"sda", 500}});
    ASSERT_EQ(dkm_writer_vd_initialise(&inp_), 0);
    std::vector<dkm_io_record_t> records = {rec(0, 8, 8, 'R'), rec(0, 16, 8, 'R'), rec(0, 24, 8, 'R')};
    {
        dkmtest::FileSizeLimit limit(2075 + 100);
        EXPECT_EQ(batch(records), 15);
    }
    EXPECT_EQ(partial().size(), 2175u);
    EXPECT_NE(logText().find("Error While Writing to File \n"), std::string::npos);
}

TEST_F(ProfileFinish, FailsWhenAnyLatencyLineIsCutShort) {
    startWithOneRecord();
    std::vector<dkm_latency_bucket_t> buckets = {bucket(1, 1, 2, 1), bucket(2, 2, 4, 2), bucket(3, 3, 6, 3)};
    {
        dkmtest::FileSizeLimit limit(2130 + 40);  // the first line fits, the second does not
        EXPECT_EQ(latency(buckets, 3, 1, 1), -1);
    }
    EXPECT_EQ(dkm_writer_header->latency_bucket_used, 0);  // latency fields left as they were
    EXPECT_NE(logText().find("Error Details: "), std::string::npos);
}

}  // namespace
