// Conversion driver on real blkparse -t text: the sample converted in-process
// against the expected profile of the sample, the additional "_0" trace, and every error code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "blk_capture_writer.h"
#include "conversion/conversion_fixture.h"
#include "dkm_conversion_state.h"
#include "dkm_err.h"
#include "dkm_profiler_reader_priv.h"
#include "dkm_profiler_writer.h"

namespace {

using dkmtest::ConversionTest;
using dkmtest::Profile;
using dkmtest::Request;

// Reads a file of tests/data in the source tree. The files a test makes itself have bare names and
// land in the working directory, apart from the fixtures.
std::string fixture(const char* name) {
    return dkmtest::readFile(dkmtest::sourcePath(std::string("tests/data/") + name));
}

// Runs the whole driver in this process on files the test has just written. The profile comes back
// from convert() and the driver's return code stays in result_, because one call has to deliver
// both.
class ProfilerReader : public ConversionTest {
protected:
    // The profile argument must name the file that the request's output leads to:
    // setOutput("run1") goes with "run1.dt". The file is read whatever the driver returned, so the
    // parsed profile means something only when result_ is 0.
    Profile convert(Request& req, const std::string& trace, int devices,
                    const std::string& profile = "profile.dt") {
        dkmtest::writeFile("trace.txt", trace);
        req.setTrace("trace.txt");
        result_ = dkm_profiler_reader(req.get(), DKM_PROFILER_MANUAL_MODE);
        return dkmtest::parseProfile(dkmtest::readFile(profile), devices);
    }
    // Starts as a failure, so that a test which ran no conversion cannot pass for one that
    // returned 0.
    S32 result_ = -1;
};

TEST_F(ProfilerReader, ConvertsRealBlkparseTextOverTwoDevices) {
    dkmtest::writeFile("parts.txt", fixture("partitions-sample.txt"));
    // The request the front end makes of the manual-mode command that made
    // the expected profile (its description with comma and quotes blanked).
    Request req({"sda", "sdb"}, {500, 250}, DKM_LINUX);
    req.setProc("parts.txt");
    req.setOutput("run1");
    std::strcpy(req.get()->desc_value, "disk test  run  1 ");
    std::strcpy(req.get()->cfg_type, "das");
    testing::internal::CaptureStdout();
    Profile p = convert(req, fixture("blkparse-t-sample.txt"), 2, "run1.dt");
    // The capture ends before the first ASSERT. A failed ASSERT leaves the test at once, and
    // GoogleTest allows one capture of stdout at a time, so a capture left open would break the
    // next one.
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(0, result_);
    EXPECT_NE(std::string::npos, out.find("Processed...100%\r"));

    // Only completions of plain reads and writes on sda and sdb; read-ahead,
    // metadata, flush, discard, the merge and the partition sda1 are dropped.
    EXPECT_EQ(dkmtest::maskProfileTimes(fixture("blkparse-t-sample.expected.dt")),
              dkmtest::maskProfileTimes(p.bytes));

    // Equal request times are replaced by now and now + trace length (67 ms -> 0 s).
    ASSERT_EQ(22u, p.headerFields.size());
    // Header fields 11 and 12 hold the start and end in whole seconds. The check of the field
    // count above must stay an ASSERT, since it guards these two accesses.
    long long start = std::stoll(p.headerFields[11]), end = std::stoll(p.headerFields[12]);
    EXPECT_EQ(0, end - start);
    // The start is the clock's time during the conversion, so the check allows 5 seconds between
    // that moment and this line.
    EXPECT_LE(std::llabs(start - static_cast<long long>(std::time(nullptr))), 5);
    // The account beside it names that same start (the request's times were
    // of 2023): its reader matches it to the profile by name, start and records.
    const std::string account = dkmtest::readFile("run1.account");
    // The newlines on both sides make the match a whole line; a longer number that merely begins
    // with the same digits does not pass.
    EXPECT_NE(std::string::npos, account.find("\nstart_time=" + p.headerFields[11] + "\n")) << account;
}

TEST_F(ProfilerReader, AdditionalTraceIsConvertedFirst) {
    dkmtest::writeFile("parts.txt", fixture("partitions-sample.txt"));
    // The additional trace is found by name: the request's trace name with "_0" appended. The
    // request itself mentions only trace.txt.
    dkmtest::writeFile("trace.txt_0", "  8,0 0 1 1.000000000 7 C R 800 + 8 ( 1000) [0]\n");
    Request req({"sda"}, {10}, DKM_LINUX);
    req.setProc("parts.txt");
    testing::internal::CaptureStdout();
    Profile p = convert(req, "  8,0 0 1 2.000000000 7 C W 900 + 8 ( 1000) [0]\n", 1);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(0, result_);
    ASSERT_EQ(2u, p.records.size());
    EXPECT_EQ(0u, p.records[0].find("800, 8, \"R\""));
    EXPECT_EQ(0u, p.records[1].find("900, 8, \"W\""));
    EXPECT_EQ(3u, p.latency.size()) << "one bucket table across both files: buckets 0 to 2";
}

// A partition's trace carries sectors of its disk; its records count their
// LBAs from the partition's start (the request's lba_base), while the issue
// and its completion are still paired by the traced sector (the service
// time). A device whose base is 0 keeps its LBAs. The same for text and for
// capture files.
TEST_F(ProfilerReader, RecordsCountTheirLbasFromTheDevicesBase) {
    // Lists sda as 8,0 and sdb1 as 8,17, the numbers by which both kinds of trace below name their
    // devices.
    dkmtest::writeFile("parts.txt", "major minor  #blocks  name\n\n   8 0 100 sda\n   8 17 100 sdb1\n");
    // Both writers return the name to pass to setTrace, a file here and a folder below. They
    // capture nothing, so they convert to the plain function pointer that Row holds.
    auto writeText = [] {
        dkmtest::writeFile("trace.txt",
                           "  8,17 0 1 1.000000000 7 D W 2148 + 8 [fio]\n"  // no elapsed times shown:
                           "  8,17 0 2 1.000500000 0 C W 2148 + 8 [0]\n"    // timed from the issue
                           "  8,0 0 3 1.000600000 0 C R 800 + 8 ( 500) [0]\n");
        return std::string("trace.txt");
    };
    // Builds the same two I/Os as capture files: a write of sdb1 at sector 2148 and a read of sda
    // at 800. The completion value of 500000 ns is the 500 microseconds that the text shows as
    // 1.000500000 minus 1.000000000.
    auto writeCapture = [] {
        (void)dkmtest::runShell("rm -rf cap && mkdir cap", ".");
        blkcap::CaptureWriter w("cap");
        blkcap::Io part;
        part.sector = 2148;
        part.flags = blkcap::kCatWrite;
        part.device = blkcap::makeDevice(8, 17);
        part.complete_ns = 500000;
        blkcap::Io disk;
        disk.queue_ns = 1000000;
        disk.sector = 800;
        disk.device = blkcap::makeDevice(8, 0);
        disk.complete_ns = 500000;
        EXPECT_EQ(0, w.addIo("sdb1", part));
        EXPECT_EQ(0, w.addIo("sda", disk));
        EXPECT_EQ(0, w.finish());
        return std::string("cap");
    };
    struct Row {
        const char* note;
        std::string (*write)();
    } const rows[] = {{"blkparse text", writeText}, {"capture files", writeCapture}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        // Both rows convert in one process, so the state of the first conversion is dropped before
        // the second begins.
        dkm_conversion_reset();
        Request req({"sda", "sdb1"}, {10, 10}, DKM_LINUX);
        req.setProc("parts.txt");
        // Index 1 is sdb1, by its place in the request's device list. Its traced sector 2148
        // becomes LBA 2148 - 2048 = 100, while sda keeps 800.
        req.get()->lba_base[1] = 2048;
        req.setTrace(row.write());
        testing::internal::CaptureStdout();
        result_ = dkm_profiler_reader(req.get(), DKM_PROFILER_MANUAL_MODE);
        testing::internal::GetCapturedStdout();
        const Profile p = dkmtest::parseProfile(dkmtest::readFile("profile.dt"), 2);
        ASSERT_EQ(0, result_);
        ASSERT_EQ(2u, p.records.size());
        // The record of sdb1 comes first because its I/O completes first, in the text at 1.0005 s
        // against 1.0006 s.
        const std::vector<std::string> part = dkmtest::splitFields(p.records[0]);
        const std::vector<std::string> disk = dkmtest::splitFields(p.records[1]);
        ASSERT_GE(part.size(), 8u);
        ASSERT_GE(disk.size(), 8u);
        EXPECT_EQ("100", part[0]) << p.records[0];
        EXPECT_EQ("\"sdb1\"", part[3]);
        // Field 7 holds two numbers joined by a comma without a space, so splitting leaves them
        // together; the part after the comma is the service time in microseconds.
        EXPECT_EQ("500", part[7].substr(part[7].find(',') + 1)) << "paired by the traced sector";
        EXPECT_EQ("800", disk[0]) << p.records[1];
        EXPECT_EQ("\"sda\"", disk[3]);
    }
}

TEST_F(ProfilerReader, ConvertsWindowsXperfText) {
    Request req({"Disk1"}, {10}, DKM_WINDOWS);
    testing::internal::CaptureStdout();
    Profile p = convert(req,
                        "DiskRead, TimeStamp, a, b, Elapsed, Size, Offset, c, QD, d, e, f, g, Process, Disk\n"
                        "DiskWrite, 2500000, 1, 2, 700, 0x2000, 0x10000, 0, 4, 0, 0, 0, 0, db (88), 1\n",
                        1);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(0, result_);
    // Offset 0x10000 is 65536 bytes, or LBA 128 in sectors of 512 bytes, and size 0x2000 is 16
    // sectors. The time of 2500000 microseconds is written as 2500 ms, and "db (88)" is split into
    // process name and pid. The heading line gives no record.
    EXPECT_EQ(std::vector<std::string>{"128, 16, \"W\", \"Disk1\", 0, 88, \"db\", 2500,700, 0, 4, Reserved"},
              p.records);
    // The I/O at 2.5 s falls into bucket 2, so the table also holds the empty buckets 0 and 1.
    ASSERT_EQ(3u, p.latency.size());
    EXPECT_EQ("0, 700, 1, 0, 1, 0.000000, 0", p.latency[2]);
}

TEST_F(ProfilerReader, ErrorCodes) {
    dkmtest::writeFile("parts.txt", fixture("partitions-sample.txt"));
    dkmtest::writeFile("bad-parts.txt", "major minor  #blocks  name\n\nx 0 1 sda\n");
    // A line that converts without error, so that a row using it fails only for the cause its note
    // names.
    const std::string oneIo = "  8,0 0 1 1.000000000 7 C R 800 + 8 ( 1000) [0]\n";
    struct Row {
        std::vector<std::string> devices;
        DKM_OS_TYPE_T os;
        std::string proc, trace, output;
        // False leaves trace.txt absent although the request still names it.
        bool writeTrace;
        S32 expected;
        const char* note;
    } rows[] = {
        {{}, DKM_LINUX, "parts.txt", oneIo, "profile", true, DKM_ERR_INVALID_DEV_LIST, "no device"},
        {{"sda"},
         DKM_LINUX,
         "missing.txt",
         oneIo,
         "profile",
         true,
         DKM_ERR_INVALID_PROC_FILE,
         "no proc copy"},
        {{"sda"},
         DKM_LINUX,
         "bad-parts.txt",
         oneIo,
         "profile",
         true,
         DKM_ERR_READ_CONVERTER_FAILED,
         "bad copy"},
        {{"sdz"}, DKM_LINUX, "parts.txt", oneIo, "profile", true, DKM_ERR_INVALID_DEV_LIST, "device absent"},
        {{"sda"},
         static_cast<DKM_OS_TYPE_T>(2),
         "parts.txt",
         oneIo,
         "profile",
         true,
         DKM_ERR_OS_NOT_SUPPORTED,
         "unknown OS"},
        {{"sda"},
         DKM_LINUX,
         "parts.txt",
         "no events here\n",
         "profile",
         true,
         DKM_ERR_EMPTY_TRACE_FILE,
         "empty"},
        {{"sda"}, DKM_LINUX, "parts.txt", oneIo, "profile", false, DKM_ERR_INVALID_TRACE_FILE, "no trace"},
        {{"sda"}, DKM_LINUX, "parts.txt", oneIo, "no/such/dir/profile", true, DKM_ERR_FILE_ERROR, "bad dir"},
        {{"Drive0"}, DKM_WINDOWS, "", oneIo, "profile", true, DKM_ERR_INVALID_DEV_LIST, "bad Windows names"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        // Clears what earlier rows left: an old trace.txt would hide the missing trace of the row
        // that writes none, and an old profile would look like output of the failed conversion.
        std::remove("profile.dt");
        std::remove("trace.txt");
        Request req(row.devices, {10}, row.os);
        req.setProc(row.proc);
        req.setOutput(row.output);
        if (row.writeTrace) dkmtest::writeFile("trace.txt", row.trace);
        req.setTrace("trace.txt");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(row.expected, dkm_profiler_reader(req.get(), DKM_PROFILER_MANUAL_MODE));
        testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        // A failed conversion leaves no profile, not even a partial one.
        EXPECT_FALSE(dkmtest::fileExists("profile.dt"));
        // grep exits with 1 when it finds nothing, which is the good case here; "|| true" keeps
        // that from counting as a failed command.
        EXPECT_EQ("", dkmtest::runShell("ls | grep partial || true", ".").out);
        if (row.expected == DKM_ERR_INVALID_TRACE_FILE) {
            EXPECT_EQ(0u, err.find("Failed to open file"));
        }
        // The rows share one process, so the writer starts afresh for each.
        dkm_writer_reset_for_test();
    }
}

TEST_F(ProfilerReader, AdditionalTraceWithoutRecordsEndsTheConversion) {
    dkmtest::writeFile("parts.txt", fixture("partitions-sample.txt"));
    dkmtest::writeFile("trace.txt_0", "nothing\n");
    Request req({"sda"}, {10}, DKM_LINUX);
    req.setProc("parts.txt");
    testing::internal::CaptureStdout();
    // The main trace holds a good record, yet the result is still the empty-trace error: it does
    // not make up for an additional trace without records. The returned profile is ignored.
    convert(req, "  8,0 0 1 1.000000000 7 C R 800 + 8 ( 1000) [0]\n", 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(DKM_ERR_EMPTY_TRACE_FILE, result_);
}

TEST_F(ProfilerReader, ReadsThePipeFromWhereItStands) {
    dkmtest::writeFile("parts.txt", fixture("partitions-sample.txt"));
    Request req({"sda"}, {10}, DKM_LINUX);
    req.setProc("parts.txt");
    // With no trace name, the driver has only the open stream to read. That is why this test does
    // not use convert(), which always sets a name.
    req.get()->in_trace = nullptr;
    // The doubled backslash leaves \n for the shell's printf, which turns it into the newline that
    // ends the event line.
    req.get()->trace_ptr = popen("printf '  8,0 0 1 1.000000000 7 C R 800 + 8 ( 1000) [0]\\n'", "r");
    ASSERT_NE(nullptr, req.get()->trace_ptr);
    EXPECT_EQ(0, dkm_profiler_reader(req.get(), DKM_PROFILER_AUTO_MODE));
    Profile p = dkmtest::parseProfile(dkmtest::readFile("profile.dt"), 1);
    EXPECT_EQ(1u, p.records.size());
}

}  // namespace
