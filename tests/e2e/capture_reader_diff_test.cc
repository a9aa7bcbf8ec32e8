// Capture files converted natively against the same files turned into text
// by the real `blkparse -t`: generated capture sets go through the real
// executable both ways in manual mode, and the profile bytes (the header's
// clock times aside), standard output (the progress values aside, which
// count capture bytes on one side and text bytes on the other) and the
// account in the diagnostic log must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "blk_capture_writer.h"
#include "capture_sets.h"
#include "test_support.h"

namespace {

using capsets::accountLines;
using capsets::firstDifference;
using capsets::joined;
using capsets::lines;
using dkmtest::readFile;
using dkmtest::RunResult;
using dkmtest::TempDir;

// The partitions copy: the disks of the sets, the partition sda1, and sdc,
// whose records lie in the sets' files without being listed.
const char kPartitions[] =
    "major minor  #blocks  name\n\n"
    "   8        0  500000 sda\n   8        1  100000 sda1\n"
    "   8       16  500000 sdb\n   8       32  500000 sdc\n";

capsets::Devices sdDevices() {
    capsets::Devices d;
    d.name[0] = "sda";
    d.name[1] = "sdb";
    d.name[2] = "sda1";
    d.number[0] = blkcap::makeDevice(8, 0);
    d.number[1] = blkcap::makeDevice(8, 16);
    d.number[2] = blkcap::makeDevice(8, 1);
    d.unlisted = blkcap::makeDevice(8, 32);
    return d;
}

// What one conversion left.
struct Conversion {
    int status = -1;
    std::string out;           // standard output, progress values replaced by "NN"
    std::string lastProgress;  // the last progress value shown ("100")
    bool profileMade = false;
    std::string profile;               // the header's clock times masked
    std::vector<std::string> account;  // the account's lines in the diagnostic log, from "Account:"
    std::vector<std::string> files;    // what the work folder holds afterwards
};

// "Processed...54%\r" becomes "Processed...NN%\r", whatever the value.
std::string withoutProgressValues(const std::string& out) {
    static const std::string kLead = "Processed...";
    std::string result;
    size_t at = 0;
    for (size_t hit; (hit = out.find(kLead, at)) != std::string::npos;) {
        size_t end = hit + kLead.size();
        while (end < out.size() && (out[end] == ' ' || std::isdigit(static_cast<unsigned char>(out[end]))))
            ++end;
        result += out.substr(at, hit - at) + kLead + "NN";
        at = end;
    }
    return result + out.substr(at);
}

// The last progress value shown, as printed ("100"); empty when none was.
std::string lastProgress(const std::string& out) {
    size_t hit = out.rfind("Processed...");
    if (hit == std::string::npos) return "";
    std::string value = out.substr(hit + 12, out.find('%', hit) - hit - 12);
    return value.erase(0, value.find_first_not_of(' '));
}

// A scratch folder with the partitions copy, the capture folder "cap" and
// one work folder per conversion.
class CaptureReaderDiff : public ::testing::Test {
protected:
    void SetUp() override {
        if (dkmtest::runShell("command -v blkparse >/dev/null 2>&1", "/").status != 0)
            GTEST_SKIP() << "blkparse is not installed";
        dkmtest::writeFile(dir_.file("parts.txt"), kPartitions);
        ASSERT_EQ(0, dkmtest::runShell("mkdir cap", dir_.path()).status);
    }

    // Writes a set into `folder` (made if missing) for sda, sdb and sda1.
    void writeSet(void (*write)(const std::string&, const capsets::Devices&),
                  const std::string& folder = "cap") {
        (void)dkmtest::runShell("mkdir -p " + folder, dir_.path());
        write(dir_.file(folder), sdDevices());
    }

    static std::string deviceList(int devices) {
        return devices == 3 ? "/dev/sda:/dev/sdb:/dev/sda1" : "/dev/sda:/dev/sdb";
    }
    static std::string blkparseNames(int devices) { return devices == 3 ? "sda sdb sda1" : "sda sdb"; }

    // One manual conversion in the fresh work folder `work` with -I input
    // (relative to that folder).
    Conversion convert(const std::string& work, int devices, const std::string& input) {
        const std::string folder = dir_.file(work);
        EXPECT_EQ(0, dkmtest::runShell("mkdir " + work, dir_.path()).status) << work;
        RunResult r = dkmtest::runProgram({DKM_EXE_PATH, "-D", deviceList(devices), "-CFG", "das", "-SZ",
                                           devices == 3 ? "100:100:50" : "100:100", "-T", "Linux", "-P",
                                           dir_.file("parts.txt"), "-I", input, "-O", "run"},
                                          folder, "capture diff\n");
        Conversion c;
        c.status = r.status;
        c.out = withoutProgressValues(r.out);
        c.profileMade = dkmtest::fileExists(folder + "/run.dt");
        if (c.profileMade) c.profile = dkmtest::maskProfileTimes(readFile(folder + "/run.dt"));
        c.account = accountLines(readFile(folder + "/dkmp.log"));
        c.files = dkmtest::listFolder(folder);
        c.lastProgress = lastProgress(r.out);
        return c;
    }

    // The conversion of the `blkparse -t` text of the capture folder "cap".
    Conversion convertText(int devices) {
        RunResult text = dkmtest::runShell(
            "blkparse -t " + blkparseNames(devices) + " > " + dir_.file("text.txt") + " 2>/dev/null",
            dir_.file("cap"));
        EXPECT_EQ(0, text.status) << "blkparse read the capture";
        return convert("text", devices, "../text.txt");
    }

    // The same result, or a failure naming what differs and where.
    static void expectSame(const Conversion& text, const Conversion& capture) {
        EXPECT_EQ(text.status, capture.status);
        EXPECT_TRUE(text.out == capture.out)
            << "standard output differs " << firstDifference(text.out, capture.out);
        EXPECT_EQ(text.profileMade, capture.profileMade);
        EXPECT_TRUE(text.profile == capture.profile)
            << "profile differs " << firstDifference(text.profile, capture.profile);
        EXPECT_TRUE(text.account == capture.account) << "account differs:\n"
                                                     << joined(text.account) << "----\n"
                                                     << joined(capture.account);
    }

    TempDir dir_;
};

class CaptureSets : public CaptureReaderDiff, public ::testing::WithParamInterface<capsets::Set> {};

TEST_P(CaptureSets, ConvertLikeBlkparseText) {
    const capsets::Set& set = GetParam();
    ASSERT_NO_FATAL_FAILURE(writeSet(set.write));
    const std::vector<std::string> captured = dkmtest::listFolder(dir_.file("cap"));
    const std::string before = readFile(capsets::captureFile(dir_.file("cap"), "sda", 0));

    Conversion text = convertText(set.devices);
    ASSERT_EQ(0, text.status) << "the set converts: " << text.out;
    Conversion capture = convert("reader", set.devices, "../cap");
    expectSame(text, capture);
    EXPECT_EQ("100", capture.lastProgress) << "the whole capture read";
    EXPECT_EQ((std::vector<std::string>{"dkmp.log", "run.account", "run.dt"}), capture.files)
        << "nothing else left behind";
    EXPECT_EQ(captured, dkmtest::listFolder(dir_.file("cap"))) << "manual mode keeps the capture files";
    EXPECT_TRUE(before == readFile(capsets::captureFile(dir_.file("cap"), "sda", 0)))
        << "and leaves them as they were";
}

INSTANTIATE_TEST_SUITE_P(Generated, CaptureSets, ::testing::ValuesIn(capsets::kSets),
                         [](const ::testing::TestParamInfo<capsets::Set>& param) {
                             return param.param.note;
                         });

// -I names the capture folder or any capture file in it (named
// `<device>.blktrace.<cpu>`), in either byte order; the profile is that of
// the whole folder each time. A text trace's additional file `<trace>_0` does not apply to a
// capture: one lies beside the first capture file and must not be read.
TEST_F(CaptureReaderDiff, InputNamesTheFolderOrAnyCaptureFileInIt) {
    ASSERT_NO_FATAL_FAILURE(writeSet(capsets::manyDevicesAndCpus));
    ASSERT_NO_FATAL_FAILURE(writeSet(capsets::bigEndian<capsets::manyDevicesAndCpus>, "capbe"));
    dkmtest::writeFile(dir_.file("cap/sda.blktrace.0_0"),
                       "  8,0    0        1     0.000000001   999  C   R 123 + 8 (    1000) [0]\n");
    Conversion text = convertText(3);
    ASSERT_EQ(0, text.status) << text.out;
    struct Row {
        std::string input;  // relative to the work folder
        const char* note;
    } rows[] = {
        {dir_.file("cap"), "the folder by its absolute path"},
        {"../cap/", "the folder with a trailing slash"},
        {"../cap/sda.blktrace.0", "the first file of the first device"},
        {"../cap/sdb.blktrace.1", "a file of another device and CPU"},
        {"../capbe", "a big-endian capture folder"},
        {"../capbe/sda1.blktrace.0", "a big-endian capture file"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        expectSame(text, convert("reader" + std::to_string(n++), 3, row.input));
    }
}

// Gaps in the sequence numbers of one device's CPU are records lost on the
// way to the files: the reader counts them (one warning and one account line
// more than blkparse's output, stating the count), and forgets the requests
// in flight at each gap, so that no completion after it is paired with an
// issue from before it. blkparse pairs them: its profile holds every record
// of the reader's, and those.
TEST_F(CaptureReaderDiff, LostRecordsAreCountedAndRequestsInFlightAtThemAreNotPaired) {
    ASSERT_NO_FATAL_FAILURE(writeSet(capsets::lostRecords));
    Conversion text = convertText(2);
    ASSERT_EQ(0, text.status) << text.out;
    Conversion capture = convert("reader", 2, "../cap");
    ASSERT_EQ(0, capture.status) << capture.out;

    EXPECT_EQ("", capsets::lostRecordsKeptApart(text.profile, capture.profile, capture.out, capture.account));
}

// A listed device without capture files: blkparse refuses the whole set,
// the reader converts the other devices' files: the profile of the text of
// those devices, with one warning more that names the device. A folder
// without any capture file ends with the empty-trace error and its reason,
// and leaves no profile.
TEST_F(CaptureReaderDiff, AListedDeviceWithoutCaptureFilesLeavesTheOthersConverted) {
    ASSERT_NO_FATAL_FAILURE(writeSet(capsets::equalTimes));
    ASSERT_EQ(0, dkmtest::runShell("rm cap/sdb.blktrace.*", dir_.path()).status);
    ASSERT_EQ(0, dkmtest::runShell("blkparse -t sda > ../text.txt 2>/dev/null", dir_.file("cap")).status);
    Conversion text = convert("text", 2, "../text.txt");
    ASSERT_EQ(0, text.status) << text.out;
    const std::string rows[] = {"../cap",
                                "../cap/sda.blktrace.0"};  // the folder, a file of the device with some
    int n = 0;
    for (const std::string& input : rows) {
        SCOPED_TRACE(input);
        Conversion capture = convert("reader" + std::to_string(n++), 2, input);
        EXPECT_EQ(0, capture.status) << capture.out;
        EXPECT_TRUE(text.profile == capture.profile)
            << "profile differs " << firstDifference(text.profile, capture.profile);
        std::vector<std::string> out = lines(capture.out);
        auto warning = std::find_if(out.begin(), out.end(), [](const std::string& l) {
            return l.find("Warning: no capture file of sdb in ") != std::string::npos;
        });
        ASSERT_NE(out.end(), warning) << capture.out;
        out.erase(warning);
        EXPECT_EQ(lines(text.out), out) << "one line more than the text's: the warning";
    }

    ASSERT_EQ(0, dkmtest::runShell("mkdir empty", dir_.path()).status);
    Conversion empty = convert("reader_empty", 2, "../empty");
    EXPECT_EQ(3, empty.status);
    EXPECT_NE(std::string::npos,
              empty.out.find(
                  "No I/O could be profiled: no capture file of the listed devices (sda, sdb) in ../empty\n"
                  "ERROR:DKM.v1.1.02008 Empty or Unsupported trace file\n"))
        << empty.out;
    EXPECT_EQ(std::vector<std::string>{"dkmp.log"}, empty.files) << "no profile, complete or partial";
}

}  // namespace
