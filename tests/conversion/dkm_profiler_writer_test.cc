// Profile writer initialisation and whole profiles: file creation, the fixed
// regions, record lines, and failures to create or fill the file.
#include "dkm_profiler_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "conversion/writer_fixture.h"

namespace {

using dkmtest::mb;
using dkmtest::mbZeros;
using dkmtest::region;

// Runs the profile writer through its order of calls, initialise, record batches, then latency
// lines, header and VD lines, and compares the bytes it leaves in the file. The header takes 1084
// bytes and each device adds 991, so records start at 1084 + 991 x devices, with latency lines
// behind them. The two front regions are filled last and read as zeros until then. The writer
// keeps its state in globals, so tests that start several profiles reset it between them.
class ProfileWriter : public dkmtest::WriterTest {};

TEST_F(ProfileWriter, WritesAOneDeviceProfileByteForByte) {
    request({{"sda", 500}});
    ASSERT_EQ(dkm_writer_vd_initialise(&inp_), 0);
    // Three different classes of size and alignment. 2048 blocks at LBA 2048 make 1.00 MB in the
    // seventh size class and the highest alignment class. LBA 6 divides by 2 and LBA 100 by 4, so
    // the writes land in the second and third alignment columns.
    std::vector<dkm_io_record_t> records = {
        rec(0, 2048, 2048, 'R', 0, 1500, 1234, "NULL", 0, 1),
        rec(0, 6, 9, 'W', 3, 2500, 1234, "NULL", 0, 0),
        rec(0, 100, 1, 'W', 7, 800, 77, "dd", 3, 2),
    };
    ASSERT_EQ(batch(records), 0);
    std::vector<dkm_latency_bucket_t> buckets = {bucket(120, 4800, 4920, 3)};
    const std::string file = finish(buckets, 1, 1, 2);

    // 2252 is where the latency lines start: 2075 plus 64 + 58 + 55 bytes of record lines. The
    // single bucket is its own average, 120 and 4800, and its queue depth of 0.00492 truncates to
    // 0.
    const std::string header =
        "1, 1, 1083, 707070, 1084, 1, 2075, 3, \"nightly build\", \"run1.dt\", 17767, "
        "1362387903, 1362388023, \"das\", 2252, 1, 1, 2, 120, 4800, 0, Reserved\n";
    // The LBA range is 6 to 4096, the upper end being 2048 + 2048. The writes of 9 and 1 blocks
    // are too small to show in two decimals, so all ten write megabyte columns stay at zero.
    const std::string vd =
        "991, \"sda\", 3, 6, 4096, 2, 1, "
        "0, 0, 0, 0, 0, 0, 1, 0, 0, 0, "
        "1, 0, 1, 0, 0, 0, 0, 0, 0, 0, " +
        mbZeros(6) + mb("1.00") + mbZeros(3) + mbZeros(10) +
        "0, 0, 0, 0, 0, 0, 1, "
        "0, 1, 1, 0, 0, 0, 0, "
        "500, Reserved\n";
    const std::string lines =
        "2048, 2048, \"R\", \"sda\", 0, 1234, \"NULL\", 0,1500, 1, 0, Reserved\n"
        "6, 9, \"W\", \"sda\", 0, 1234, \"NULL\", 3,2500, 0, 0, Reserved\n"
        "100, 1, \"W\", \"sda\", 0, 77, \"dd\", 7,800, 2, 3, Reserved\n";
    // 3 I/Os in an interval of 1 s give a rate of 3; at 4920 / 3 = 1640 µs each, the depth is 3 x
    // 1640 / 1e6 = 0.004920.
    const std::string latencyLines = "120, 4800, 3, 4920, 3, 0.004920, 0\n";
    EXPECT_EQ(file, region(header, 1084) + region(vd, 991) + lines + latencyLines);
    EXPECT_EQ(filepointer, nullptr);  // closed by the VD operation
}

// The second VD line follows the first directly; the zero filler comes after
// both. A device without records keeps LBA range 0..0; the first record of a
// device at LBA 0 makes its min_lba 0 for good.
TEST_F(ProfileWriter, WritesATwoDeviceProfileWithRecordsAt3066) {
    request({{"sda", 500}, {"sdb", 1000}});
    ASSERT_EQ(dkm_writer_vd_initialise(&inp_), 0);
    std::vector<dkm_io_record_t> records = {
        rec(1, 0, 8, 'R', 10, 2000, 4321, "NULL", 0, 3),
        rec(1, 64, 16, 'W', 12, 500, 4321, "NULL", 0, 3),
    };
    ASSERT_EQ(batch(records), 0);
    const std::string file = finish();

    // Without buckets the latency offset is simply the end of the records: 3066 + 59 + 60 = 3185.
    const std::string header =
        "1, 1, 1083, 707070, 1084, 2, 3066, 2, \"nightly build\", \"run1.dt\", 17767, "
        "1362387903, 1362388023, \"das\", 3185, 0, 1, 1, 0, 0, 0, Reserved\n";
    const std::string vd0 =
        "991, \"sda\", 0, 0, 0, 0, 0, "
        "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
        "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, " +
        mbZeros(20) +
        "0, 0, 0, 0, 0, 0, 0, "
        "0, 0, 0, 0, 0, 0, 0, "
        "500, Reserved\n";
    // Pins the length of a plain VD line, which is 208 bytes short of its 991-byte share; the
    // second line therefore starts at 1084 + 783 and not at 2075.
    ASSERT_EQ(vd0.size(), 783u);
    // LBA 0 counts in the first alignment column, although every block size divides it. 16 blocks
    // are 16 / 2048 = 0.0078 MB, printed as 0.01, while the read of 8 blocks, 0.0039 MB, prints as
    // 0.00.
    const std::string vd1 =
        "991, \"sdb\", 2, 0, 80, 1, 1, "
        "0, 1, 0, 0, 0, 0, 0, 0, 0, 0, "
        "0, 0, 1, 0, 0, 0, 0, 0, 0, 0, " +
        mbZeros(10) + mbZeros(2) + mb("0.01") + mbZeros(7) +
        "1, 0, 0, 0, 0, 0, 0, "
        "0, 0, 0, 0, 0, 0, 1, "
        "1000, Reserved\n";
    const std::string lines =
        "0, 8, \"R\", \"sdb\", 1, 4321, \"NULL\", 10,2000, 3, 0, Reserved\n"
        "64, 16, \"W\", \"sdb\", 1, 4321, \"NULL\", 12,500, 3, 0, Reserved\n";
    EXPECT_EQ(file, region(header, 1084) + region(vd0 + vd1, size_t{2} * 991) + lines);
}

TEST_F(ProfileWriter, AppendsABatchOf100RecordsAsOneBlock) {
    request({{"sdc", 64}});
    ASSERT_EQ(dkm_writer_vd_initialise(&inp_), 0);
    std::string expected;
    std::vector<dkm_io_record_t> records;
    for (int i = 0; i < 100; ++i) {
        // LBA, start and service time differ from record to record, so a lost or misplaced line
        // shows. For i = 3 the line holds LBA 1003, type W and times 3,750.
        records.push_back(rec(0, 1000 + i, 8, i % 3 == 0 ? 'W' : 'R', i, U64{250} * i, 900, "NULL", 0, 1));
        expected += std::to_string(1000 + i) + ", 8, \"" + (i % 3 == 0 ? "W" : "R") +
                    "\", \"sdc\", 0, 900, \"NULL\", " + std::to_string(i) + "," + std::to_string(250 * i) +
                    ", 1, 0, Reserved\n";
    }
    ASSERT_EQ(batch(records), 0);
    // No flush in between: the batch reached the file when the call returned.
    const std::string afterFirst = partial();
    EXPECT_EQ(afterFirst.size(), 2075 + expected.size());
    EXPECT_EQ(afterFirst.substr(2075), expected);
    // The same batch again must land behind the first, so the record bytes double while the 2075
    // bytes in front stay.
    ASSERT_EQ(batch(records), 0);
    EXPECT_EQ(partial().size(), 2075 + 2 * expected.size());
}

TEST_F(ProfileWriter, StartsTheRecordRegionBehindOneVdSlotPerDevice) {
    struct Row {
        int devices;
        size_t offset;
        const char* note;
    };
    // The offsets follow 1084 + 991 x devices; for 64 devices that is 1084 + 63424 = 64508.
    static const Row rows[] = {
        {1, 2075, "one device"},
        {2, 3066, "two devices"},
        {64, 64508, "the most the request holds"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        // The row before left its profile unfinished, so its state has to go before the next one
        // starts.
        dkm_writer_reset_for_test();
        std::vector<std::pair<std::string, int>> devices;
        devices.reserve(static_cast<size_t>(row.devices));
        for (int i = 0; i < row.devices; ++i) devices.push_back({"sd" + std::to_string(i), 10});
        request(devices);
        ASSERT_EQ(dkm_writer_vd_initialise(&inp_), 0);
        // The record belongs to the last device, so the highest index and its name must both
        // appear in the line.
        std::vector<dkm_io_record_t> records = {rec(row.devices - 1, 8, 8, 'R')};
        ASSERT_EQ(batch(records), 0);
        const std::string last = std::to_string(row.devices - 1);
        const std::string file = partial();
        ASSERT_GE(file.size(), row.offset);
        std::string expected = "8, 8, \"R\", \"sd";
        expected.append(last).append("\", ").append(last).append(", 1234, \"NULL\", 0,0, 0, 0, Reserved\n");
        EXPECT_EQ(file.substr(row.offset), expected);
        // No finishing step has run, so the space kept for the header and VD lines still reads as
        // zeros.
        EXPECT_EQ(file.substr(0, row.offset), std::string(row.offset, '\0'));
    }
}

TEST_F(ProfileWriter, RefusesMoreDevicesThanTheRequestHolds) {
    std::vector<std::pair<std::string, int>> devices(64, {"sda", 1});
    request(devices);
    // Only the count is raised; the request still holds 64 entries. The writer must refuse on the
    // number alone.
    inp_.dev_num = 65;
    EXPECT_EQ(dkm_writer_vd_initialise(&inp_), 1);
    EXPECT_FALSE(dkmtest::fileExists(path_));
}

TEST_F(ProfileWriter, KeepsOnlyTheLastPathComponentAndTheRequestUnchanged) {
    ASSERT_EQ(mkdir(dir_.file("out").c_str(), 0755), 0);
    request({{"sda", 500}}, "out/run1.dt");
    // Copied before the call, so the later comparison shows whether the writer shortened the
    // request's own path while taking the last component for the header.
    const std::string fullPath = inp_.trace_name;
    ASSERT_EQ(dkm_writer_vd_initialise(&inp_), 0);
    EXPECT_STREQ(dkm_writer_header->trace_name, "run1.dt");
    EXPECT_EQ(std::string(inp_.trace_name), fullPath);
    // Written beside its name, which it takes once complete.
    ASSERT_NE(dkm_writer_partial_path(), nullptr);
    // A prefix check, since the end of the temporary name differs from run to run.
    EXPECT_EQ(std::string(dkm_writer_partial_path()).rfind(fullPath + ".partial-", 0), 0u);
    EXPECT_FALSE(dkmtest::fileExists(fullPath));
    (void)finish();
    EXPECT_TRUE(dkmtest::fileExists(fullPath));
    EXPECT_EQ(dkm_writer_partial_path(), nullptr);
}

TEST_F(ProfileWriter, ReturnsFileErrorForADirectoryThatDoesNotExist) {
    request({{"sda", 500}}, "missing/run1.dt");
    // Nothing creates the folder "missing", so the temporary file cannot be made beside the name
    // and the call returns 12.
    EXPECT_EQ(dkm_writer_vd_initialise(&inp_), 12);
    EXPECT_EQ(dkm_writer_header, nullptr);  // nothing else was prepared
    EXPECT_NE(logText().find("Cannot Open File For Writing ...Aborting \n"), std::string::npos);
}

// A full disk must surface as 15 for the batch and as failures of every
// finishing step, never as a generated profile.
TEST_F(ProfileWriter, ReportsAFullDeviceInsteadOfSuccess) {
    request({{"sda", 500}});
    ASSERT_EQ(dkm_writer_vd_initialise(&inp_), 0);
    // The profile's descriptor now leads to a device that is always full
    // (some sandboxes have no such device, or a plain file in its place).
    struct stat st {};
    if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/full device here";
    const int full = open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "/dev/full cannot be opened here";
    // dup2 swaps the file beneath the open stream, so the writer goes on using filepointer
    // unaware. The stream has its own descriptor afterwards, and the spare one can be closed.
    ASSERT_GE(dup2(full, fileno(filepointer)), 0);
    close(full);
    std::vector<dkm_io_record_t> records = {rec(0, 8, 8, 'R')};
    EXPECT_EQ(batch(records), 15);
    std::vector<dkm_latency_bucket_t> buckets = {bucket(1, 2, 3, 1)};
    // The finishing steps are called although the batch failed, because each has to report the
    // full device by itself.
    EXPECT_EQ(latency(buckets, 1, 1, 1), -1);
    EXPECT_EQ(dkm_writer_update_header(), -1);
    EXPECT_EQ(dkm_writer_update_vd_header(), -1);
    const std::string log = logText();
    EXPECT_NE(log.find("Error While Writing to File \n"), std::string::npos);
    EXPECT_NE(log.find("Error Details: No space left on device \n"), std::string::npos);
    EXPECT_FALSE(dkmtest::fileExists(path_));
}

// Counting allocator for the header and VD records that refuses one request.
int gAllocCalls = 0;
// Number of the allocation to refuse, counted from 1; at 0 none is refused, since the count is
// already 1 at the first comparison.
int gFailAt = 0;
// Records handed out and not yet given back. A refused request does not count, so 0 after a failed
// start means that everything obtained was released.
int gLive = 0;
void* countingAlloc(size_t count, size_t size) {
    if (++gAllocCalls == gFailAt) return nullptr;
    ++gLive;
    return calloc(count, size);
}
// Counts every call, even one with null, so the balance is 0 only when the releases match the
// records handed out.
void countingFree(void* record) {
    --gLive;
    free(record);
}

TEST_F(ProfileWriter, ReleasesWhatItMadeWhenARecordCannotBeObtained) {
    struct Row {
        int failAt;
        const char* message;
        const char* note;
    };
    // The header record is requested first, then one VD record per device, so two devices make
    // three requests. In the last row two records already exist when the third is refused, and
    // both must be released.
    static const Row rows[] = {
        {1, "Memory Allocation failed for Header Struct \n", "header record"},
        {2, "Memory Allocation failed of VD Header \n", "first VD record"},
        {3, "Memory Allocation failed of VD Header \n", "second VD record"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        request({{"sda", 500}, {"sdb", 100}});
        gAllocCalls = 0;
        gLive = 0;
        gFailAt = row.failAt;
        // Both hooks are set together, so each record counted on allocation is also counted on
        // release.
        dkm_writer_record_alloc = countingAlloc;
        dkm_writer_record_free = countingFree;
        EXPECT_EQ(dkm_writer_vd_initialise(&inp_), 2);
        EXPECT_EQ(gLive, 0);
        EXPECT_EQ(dkm_writer_header, nullptr);
        EXPECT_EQ(dkm_vd_header[0], nullptr);
        // The failed start must also leave no open stream behind, not only no records.
        EXPECT_EQ(filepointer, nullptr);
        EXPECT_NE(logText().find(row.message), std::string::npos);
        dkm_writer_reset_for_test();
    }
}

}  // namespace
