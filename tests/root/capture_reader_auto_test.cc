// Automatic mode converts the capture files the tracer leaves natively: the
// generated capture sets of the manual-mode comparison, written for real loop
// devices and left by the stand-in tracer (FAKE_BLKTRACE_FILES), converted by
// automatic mode natively and through the `blkparse -t` pipe
// (ZELVO_USE_BLKPARSE=1), must give the same profile bytes (the header's
// clock times aside), standard output (the capture's clock times aside) and
// account in the diagnostic log; manual mode converting the same files must
// give the same profile and account. As root, like the other automatic-mode
// tests, and leaving the machine as it found it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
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

const char kDebugfs[] = "/sys/kernel/debug";

bool debugfsMounted() {
    std::string mounts = readFile("/proc/mounts");
    return mounts.find(std::string(" ") + kDebugfs + " debugfs ") != std::string::npos;
}

// Standard output without the capture's start and end, which come from the clock,
// and without the free space, which changes between runs.
std::string withoutClockTimes(const std::string& out) {
    static const char* const kTimed[] = {"Tracing Started           :", "End Time                  :"};
    static const std::string kFree = "Free space on the profile's file system (";
    std::string result;
    for (const std::string& line : lines(out)) {
        std::string kept = line;
        for (const char* lead : kTimed)
            if (line.compare(0, std::string(lead).size(), lead) == 0) kept = std::string(lead) + "T";
        // The free space changes between runs: its figure, masked.
        const size_t free = kept.find(kFree), figure = kept.find("): ", free);
        if (free != std::string::npos && figure != std::string::npos)
            kept.replace(figure + 3, kept.find(' ', figure + 3) - figure - 3, "N");
        result += kept + "\n";
    }
    return result;
}

// What one run left.
struct Conversion {
    int status = -1;
    std::string out;  // standard output, the capture's clock times masked
    bool profileMade = false;
    std::string profile;               // the header's clock times masked
    std::vector<std::string> account;  // the account's lines in the diagnostic log, from "Account:"
    std::vector<std::string> files;    // what the work folder holds afterwards
};

class CaptureReaderAuto : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "automatic mode needs root";
        if (dkmtest::runShell("command -v losetup && command -v blkparse", "").status != 0)
            GTEST_SKIP() << "losetup or blkparse missing";
        debugfsBefore_ = debugfsMounted();
        for (int k = 0; k < 3; ++k) {
            const std::string dev = attachLoop(dir_.file("img" + std::to_string(k)));
            struct stat st;
            ASSERT_TRUE(!dev.empty() && stat(dev.c_str(), &st) == 0) << "no loop device";
            devices_.name[k] = dev.substr(5);
            devices_.number[k] = blkcap::makeDevice(major(st.st_rdev), minor(st.st_rdev));
        }
        devices_.unlisted = blkcap::makeDevice(8, 240);
        ASSERT_EQ(0, dkmtest::runShell("mkdir cap", dir_.path()).status);
    }
    void TearDown() override {
        for (const auto& dev : loops_) (void)dkmtest::runShell("losetup -d " + dev, "");
        bool now = debugfsMounted();
        if (now && !debugfsBefore_) umount(kDebugfs);
        if (!now && debugfsBefore_) mount("debugfs", kDebugfs, "debugfs", 0, nullptr);
        if (!IsSkipped()) {
            EXPECT_EQ(debugfsBefore_, debugfsMounted()) << "debugfs mount state changed";
        }
    }

    // Attaches a fresh 8 MiB loop device backed by `image`; its path, or ""
    // when none could be had.
    std::string attachLoop(const std::string& image) {
        RunResult r = dkmtest::runShell("truncate -s 8M " + image + " && losetup -f --show " + image, "");
        std::string dev = r.out.substr(0, r.out.find('\n'));
        if (r.status != 0 || dev.compare(0, 5, "/dev/") != 0) return "";
        loops_.push_back(dev);
        return dev;
    }

    std::string deviceList(int devices) const {
        std::string list;
        for (int k = 0; k < devices; ++k) list += (k ? ":" : "") + loops_[k];
        return list;
    }

    // One run of the profiler in the fresh work folder `work`: automatic mode
    // with the stand-in tracer leaving the set's files, or (with input) manual
    // mode converting them.
    Conversion run(const std::string& work, int devices, const std::vector<std::string>& env,
                   const std::string& input = "") {
        const std::string folder = dir_.file(work);
        EXPECT_EQ(0, dkmtest::runShell("mkdir " + work, dir_.path()).status) << work;
        std::vector<std::string> argv{DKM_EXE_PATH, "-D", deviceList(devices), "-CFG", "san", "-SZ"};
        argv.push_back(devices == 3 ? "8:8:8" : "8:8");
        if (input.empty())
            argv.insert(argv.end(), {"-W", "1"});
        else
            argv.insert(argv.end(), {"-T", "Linux", "-P", "/proc/partitions", "-I", input});
        argv.insert(argv.end(), {"-O", "live"});
        std::vector<std::string> fullEnv{
            "PATH=" + std::string(DKM_BINARY_DIR) + "/fakebin:" + std::getenv("PATH"),
            "FAKE_BLKTRACE_FILES=" + dir_.file("cap")};
        fullEnv.insert(fullEnv.end(), env.begin(), env.end());
        RunResult r = dkmtest::runProgram(argv, folder, "live run\n", fullEnv);
        Conversion c;
        c.status = r.status;
        c.out = withoutClockTimes(r.out);
        c.profileMade = dkmtest::fileExists(folder + "/live.dt");
        if (c.profileMade) c.profile = dkmtest::maskProfileTimes(readFile(folder + "/live.dt"));
        c.account = accountLines(readFile(folder + "/dkmp.log"));
        c.files = dkmtest::listFolder(folder);
        return c;
    }

    static void expectSameProfile(const Conversion& a, const Conversion& b) {
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(a.profileMade, b.profileMade);
        EXPECT_TRUE(a.profile == b.profile) << "profile differs " << firstDifference(a.profile, b.profile);
        EXPECT_TRUE(a.account == b.account) << "account differs:\n"
                                            << joined(a.account) << "----\n"
                                            << joined(b.account);
    }

    TempDir dir_;
    std::vector<std::string> loops_;
    capsets::Devices devices_;
    bool debugfsBefore_ = false;
};

class AutoCaptureSets : public CaptureReaderAuto, public ::testing::WithParamInterface<capsets::Set> {};

TEST_P(AutoCaptureSets, ConvertNativelyLikeThroughBlkparse) {
    const capsets::Set& set = GetParam();
    ASSERT_NO_FATAL_FAILURE(set.write(dir_.file("cap"), devices_));

    Conversion pipe = run("pipe", set.devices, {"ZELVO_USE_BLKPARSE=1"});
    ASSERT_EQ(0, pipe.status) << "the set converts: " << pipe.out;
    Conversion native = run("native", set.devices, {});
    expectSameProfile(pipe, native);
    EXPECT_TRUE(pipe.out == native.out)
        << "standard output differs " << firstDifference(pipe.out, native.out);
    // A complete profile: the capture files go, nothing else is left behind.
    EXPECT_EQ((std::vector<std::string>{"dkmp.log", "live.account", "live.dt"}), native.files);
    EXPECT_EQ(pipe.files, native.files);

    // Manual mode reads no tracer's drop counter and no pipe: the same profile.
    Conversion manual = run("manual", set.devices, {}, "../cap");
    EXPECT_EQ(native.status, manual.status);
    EXPECT_TRUE(native.profile == manual.profile)
        << "profile differs " << firstDifference(native.profile, manual.profile);
}

INSTANTIATE_TEST_SUITE_P(Generated, AutoCaptureSets, ::testing::ValuesIn(capsets::kSets),
                         [](const ::testing::TestParamInfo<capsets::Set>& param) {
                             return param.param.note;
                         });

// Only the tracer is on the search path: automatic mode needs no blkparse.
TEST_F(CaptureReaderAuto, ConvertsWithoutBlkparseInstalled) {
    ASSERT_NO_FATAL_FAILURE(capsets::equalTimes(dir_.file("cap"), devices_));
    const std::string bin = dir_.file("bin");
    ASSERT_EQ(
        0, dkmtest::runShell("mkdir " + bin + " && ln -s " + DKM_BINARY_DIR + "/fakebin/blktrace " + bin, "")
               .status);
    Conversion pipe = run("pipe", 2, {"ZELVO_USE_BLKPARSE=1"});
    ASSERT_EQ(0, pipe.status) << pipe.out;
    Conversion native = run("native", 2, {"PATH=" + bin});
    EXPECT_EQ(0, native.status) << native.out;
    EXPECT_TRUE(pipe.profile == native.profile)
        << "profile differs " << firstDifference(pipe.profile, native.profile);
}

// Records lost between the kernel and the files: counted (one warning more
// than the output through blkparse, naming the count), and the requests in
// flight at each gap forgotten, so that no completion after it is paired
// with an issue from before it. blkparse pairs them: its profile holds every
// record of the native conversion's, and those.
TEST_F(CaptureReaderAuto, LostRecordsAreCountedAndRequestsInFlightAtThemAreNotPaired) {
    ASSERT_NO_FATAL_FAILURE(capsets::lostRecords(dir_.file("cap"), devices_));
    Conversion pipe = run("pipe", 2, {"ZELVO_USE_BLKPARSE=1"});
    ASSERT_EQ(0, pipe.status) << pipe.out;
    Conversion native = run("native", 2, {});
    ASSERT_EQ(0, native.status) << native.out;
    EXPECT_EQ("", capsets::lostRecordsKeptApart(pipe.profile, native.profile, native.out, native.account));
}

}  // namespace
