// Automatic mode end to end, as root: real loop devices, the real debugfs
// mount, the real shell and `blkparse`, and a stand-in `blktrace` first on
// PATH (kernel lockdown stops the real tracer from reading trace data here).
// Every test leaves the machine as it found it: loop devices detached,
// debugfs mounted or not as before, no capture files left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.h"

namespace {

using dkmtest::Child;
using dkmtest::errorLine;
using dkmtest::kSuccessLine;
using dkmtest::readFile;
using dkmtest::RunResult;
using dkmtest::TempDir;

const char kDebugfs[] = "/sys/kernel/debug";
// The program's name, as it names itself (ZelvoProfiler_64 or _32).
const std::string kExe = std::string(DKM_EXE_PATH).substr(std::string(DKM_EXE_PATH).rfind('/') + 1);

bool debugfsMounted() {
    std::string mounts = readFile("/proc/mounts");
    return mounts.find(std::string(" ") + kDebugfs + " debugfs ") != std::string::npos;
}

// The completions the stand-in writes: I/O i of device k (n devices) in the
// order blkparse prints them (by time: i first, then k).
std::vector<std::string> expectedRecords(const std::vector<std::string>& names, int perDevice) {
    std::vector<std::string> out;
    int n = static_cast<int>(names.size());
    for (int i = 0; i < perDevice; ++i) {
        for (int k = 0; k < n; ++k) {
            char line[256];
            std::snprintf(line, sizeof line,
                          "%d, %d, \"%c\", \"%s\", %d, %d, \"NULL\", %d,%d, %d, 0, Reserved", 2048 + 128 * i,
                          (1 + i % 4) * 8, i % 2 == 0 ? 'R' : 'W', names[k].c_str(), k, 4000 + k,
                          10 * (i * n + k), (1 + i % 3) * 1000, (i / 2) % 2);
            out.push_back(line);
        }
    }
    return out;
}

// `text` with the number of a "/proc/self/fd/<n>" replaced by N.
std::string withoutDescriptor(std::string text) {
    const std::string fd = "/proc/self/fd/";
    const size_t at = text.find(fd);
    if (at == std::string::npos) return text;
    const size_t digits = text.find_first_not_of("0123456789", at + fd.size());
    return text.replace(at + fd.size(), digits - at - fd.size(), "N");
}

class AutoMode : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "automatic mode needs root";
        if (dkmtest::runShell("command -v losetup && command -v blkparse", "").status != 0)
            GTEST_SKIP() << "losetup or blkparse missing";
        debugfsBefore_ = debugfsMounted();
    }
    void TearDown() override {
        for (const auto& dev : loops_) (void)dkmtest::runShell("losetup -d " + dev, "");
        bool now = debugfsMounted();
        if (now && !debugfsBefore_) umount(kDebugfs);
        if (!now && debugfsBefore_) mount("debugfs", kDebugfs, "debugfs", 0, nullptr);
        if (!IsSkipped()) {
            EXPECT_EQ(debugfsBefore_, debugfsMounted()) << "debugfs mount state changed";
            EXPECT_EQ("", dkmtest::runShell("ls | grep 'blktrace\\|capture' || true", dir_.path()).out)
                << "capture files or folders left";
            EXPECT_EQ("", dkmtest::runShell("ls | grep partial || true", dir_.path()).out)
                << "unfinished profile left";
        }
    }
    // Attaches a fresh 8 MiB loop device; returns its name (loopN).
    std::string attachLoop() {
        std::string image = dir_.file("img" + std::to_string(loops_.size()));
        RunResult r = dkmtest::runShell("truncate -s 8M " + image + " && losetup -f --show " + image, "");
        std::string dev = r.out.substr(0, r.out.find('\n'));
        if (r.status != 0 || dev.compare(0, 5, "/dev/") != 0) return "";
        loops_.push_back(dev);
        return dev.substr(5);
    }
    std::vector<std::string> env(const std::vector<std::string>& extra, bool fakeTracer = true) {
        std::string path = std::string("PATH=") +
                           (fakeTracer ? std::string(DKM_BINARY_DIR) + "/fakebin:" : "") +
                           (fakeTracer ? std::getenv("PATH") : "/usr/bin:/bin");
        std::vector<std::string> out{path, "FAKE_BLKTRACE_ARGS=" + dir_.file("tracer-args")};
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    }
    std::vector<std::string> argv(const std::string& devs, const std::string& sizes,
                                  const std::string& extra) {
        std::vector<std::string> a{DKM_EXE_PATH, "-D", devs, "-CFG", "san", "-SZ", sizes};
        size_t pos = 0;
        std::string words = extra + " -O live";
        while ((pos = words.find_first_not_of(' ', pos)) != std::string::npos) {
            size_t end = words.find(' ', pos);
            a.push_back(words.substr(pos, end - pos));
            pos = end;
        }
        return a;
    }
    RunResult run(const std::string& devs, const std::string& sizes, const std::string& extra,
                  const std::vector<std::string>& extraEnv = {}, bool fakeTracer = true) {
        return dkmtest::runProgram(argv(devs, sizes, extra), dir_.path(), "live run\n",
                                   env(extraEnv, fakeTracer));
    }
    std::string tracerArgs() { return readFile(dir_.file("tracer-args")); }
    // The capture folders runs left in `folder` (of the profile "live").
    static std::vector<std::string> captureFolders(const std::string& folder) {
        std::vector<std::string> found;
        for (const std::string& name : dkmtest::listFolder(folder))
            if (name.rfind("live.capture.", 0) == 0) found.push_back(name);
        return found;
    }
    // The line that names the kept capture files of device `name` in `folder`.
    static std::string keptLine(const std::string& folder, const std::string& name) {
        return "No profile was made: the capture files stay in the folder " + folder + " (" + name +
               ".blktrace.0 " + name + ".blktrace.1); \"" + kExe + " -D /dev/" + name +
               " -CFG san -SZ 10 -T Linux -P /proc/partitions -I . -O <name>\" in that folder converts them "
               "later, as does \"blkparse -t " +
               name + "\" with -I on its text\n";
    }

    TempDir dir_;
    std::vector<std::string> loops_;
    bool debugfsBefore_ = false;
};

TEST_F(AutoMode, TimedCaptureOfOneAndOfTwoLoopDevices) {
    for (int devices : {1, 2}) {
        SCOPED_TRACE(devices);
        std::vector<std::string> names;
        std::string devs, sizes;
        for (int k = 0; k < devices; ++k) {
            names.push_back(attachLoop());
            ASSERT_FALSE(names.back().empty()) << "no loop device";
            devs += (k ? ":/dev/" : "/dev/") + names.back();
            sizes += k ? ":8" : "8";
        }
        std::remove(dir_.file("tracer-args").c_str());
        RunResult r = run(devs, sizes, "-W 2", {"FAKE_BLKTRACE_IOS=5"});
        EXPECT_EQ(0, r.status) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("\nTracing Started           :")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("End Time                  :")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("Press Ctrl+C to stop tracing\n"));
        EXPECT_NE(
            std::string::npos,
            r.out.find("\nNOTE: Usually shutdown time is 30-35% of the total trace collection time.\n"));
        EXPECT_EQ(kSuccessLine, r.out.substr(r.out.size() - std::strlen(kSuccessLine)));
        std::string capture = "-d";
        for (const auto& n : names) capture += " /dev/" + n;
        // The capture files go into the run's own folder, named by its descriptor.
        EXPECT_EQ("\n" + capture + " -D /proc/self/fd/N -w 2\n", withoutDescriptor(tracerArgs()))
            << "presence test, then the capture";
        EXPECT_EQ(expectedRecords(names, 5),
                  dkmtest::profileRecordLines(readFile(dir_.file("live.dt")), devices));
    }
}

TEST_F(AutoMode, RefusesDevicePathsBeforeRunningAnything) {
    for (const char* path : {"/dev/mapper/vg0", "/dev/dm-0", "/dev/sda;true", "sda", "/dev/"}) {
        SCOPED_TRACE(path);
        RunResult r = run(path, "10", "");
        EXPECT_EQ(3, r.status);
        EXPECT_EQ(errorLine(1, "Invalid device list\n"), r.out);
        EXPECT_FALSE(dkmtest::fileExists(dir_.file("tracer-args"))) << "nothing may run";
        EXPECT_EQ(debugfsBefore_, debugfsMounted());
    }
}

// Without blktrace the capture goes through the kernel's block trace events:
// debugfs is not needed, and a device without I/O gives no profile.
TEST_F(AutoMode, MissingTracerCapturesThroughTheKernelsTraceEvents) {
    std::string name = attachLoop();
    ASSERT_FALSE(name.empty());
    RunResult r = run("/dev/" + name, "10", "-W 1", {}, false);
    EXPECT_EQ(3, r.status) << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find(
                  "Capturing through the kernel's block trace events (tracefs): blktrace is not installed\n"))
        << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find("No I/O could be profiled: the capture recorded no event of the listed "
                         "devices\n" +
                         errorLine(23, "Check if IO is happening on device\n")))
        << r.out;
    EXPECT_EQ(debugfsBefore_, debugfsMounted());
}

// Where blkparse is to convert the capture (ZELVO_USE_BLKPARSE) but is
// missing, nothing is captured that could not be converted: the refusal
// comes before any mount, delay or capture.
TEST_F(AutoMode, MissingParserIsRefusedBeforeAnyCaptureItWouldConvert) {
    const std::string bin = dir_.file("bin");
    ASSERT_EQ(
        0, dkmtest::runShell("mkdir " + bin + " && ln -s " + DKM_BINARY_DIR + "/fakebin/blktrace " + bin, "")
               .status);
    std::vector<std::string> onlyTracer{"PATH=" + bin, "FAKE_BLKTRACE_ARGS=" + dir_.file("tracer-args"),
                                        "ZELVO_USE_BLKPARSE=1"};
    RunResult r =
        dkmtest::runProgram(argv("/dev/loop7", "10", "-S 5 -W 600"), dir_.path(), "x\n", onlyTracer);
    EXPECT_EQ(3, r.status);
    EXPECT_EQ("\nDescription of the trace file :Please install blkparse 1.0.0\n", r.out);
    EXPECT_EQ("\n", tracerArgs()) << "only the tracer's presence test ran";
    EXPECT_EQ(debugfsBefore_, debugfsMounted());
    EXPECT_EQ((std::vector<std::string>{"bin", "dkmp.log", "tracer-args"}), dkmtest::listFolder(dir_.path()));
}

// The profiler converts the capture files itself: no blkparse on the search
// path, the same profile.
TEST_F(AutoMode, CompletesAProfileWithoutBlkparse) {
    std::string name = attachLoop();
    ASSERT_FALSE(name.empty());
    const std::string bin = dir_.file("bin");
    ASSERT_EQ(0, dkmtest::runShell(
                     "mkdir " + bin + " && ln -s " + DKM_BINARY_DIR + "/fakebin/blktrace " + bin +
                         " && for t in rm umount mount find; do ln -s \"$(command -v $t)\" " + bin + "; done",
                     "")
                     .status);
    ASSERT_NE(0, dkmtest::runShell("PATH=" + bin + " command -v blkparse", "").status);
    std::vector<std::string> noParser{"PATH=" + bin, "FAKE_BLKTRACE_ARGS=" + dir_.file("tracer-args"),
                                      "FAKE_BLKTRACE_IOS=5"};
    RunResult r = dkmtest::runProgram(argv("/dev/" + name, "8", "-W 1"), dir_.path(), "x\n", noParser);
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ(kSuccessLine, r.out.substr(r.out.size() - std::strlen(kSuccessLine))) << r.out;
    EXPECT_EQ(expectedRecords({name}, 5), dkmtest::profileRecordLines(readFile(dir_.file("live.dt")), 1));
    (void)dkmtest::runShell("rm -rf bin", dir_.path());
}

// A folder another user can write (a shared /tmp, a home folder) may hold
// links at every name a run creates there, each to a file the run must not
// touch: the capture's files and the tracer's error output go into the run's
// own folder, the profile, its account and the log replace or refuse a link.
TEST_F(AutoMode, LinksAtEveryNameTheRunMayCreateChangeNoTarget) {
    std::string name = attachLoop();
    ASSERT_FALSE(name.empty());
    const std::vector<std::string> planted = {
        "blktrace.err", name + ".blktrace.0", name + ".blktrace.1",  name + ".blktrace.2", "dkmp.log",
        "live.dt",      "live.account",       "live.capture.000000",
    };
    ASSERT_EQ(0, dkmtest::runShell("mkdir victims", dir_.path()).status);
    for (const std::string& link : planted) {
        dkmtest::writeFile(dir_.file("victims/" + link), "someone else's " + link + "\n");
        ASSERT_EQ(0, symlink(dir_.file("victims/" + link).c_str(), dir_.file(link).c_str()));
    }
    RunResult r = run("/dev/" + name, "8", "-W 1", {"FAKE_BLKTRACE_IOS=5"});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ(expectedRecords({name}, 5), dkmtest::profileRecordLines(readFile(dir_.file("live.dt")), 1));
    for (const std::string& link : planted)
        EXPECT_EQ("someone else's " + link + "\n", readFile(dir_.file("victims/" + link))) << link;
    EXPECT_EQ(planted.size(), dkmtest::listFolder(dir_.file("victims")).size()) << "nothing added there";
    (void)dkmtest::runShell("rm -rf victims blktrace.err *.blktrace.* dkmp.log live.capture.000000",
                            dir_.path());
}

// A small file system mounted for one test, unmounted whatever the test's outcome.
class SmallTmpfs {
public:
    SmallTmpfs(const std::string& path, const std::string& size) : path_(path) {
        mounted_ = dkmtest::runShell(
                       "mkdir -p " + path + " && mount -t tmpfs -o size=" + size + " tmpfs " + path, "")
                       .status == 0;
    }
    ~SmallTmpfs() {
        if (mounted_) (void)umount(path_.c_str());
    }
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

// The profile goes to a file system too small for it beside its capture
// files (720,000 bytes of them in 800 KiB, no reserve kept): the capture
// files are kept, named, and can still be converted; no partial profile is left.
TEST_F(AutoMode, CaptureFilesStayWhenTheProfileCannotBeWritten) {
    std::string name = attachLoop();
    ASSERT_FALSE(name.empty());
    SmallTmpfs small(dir_.file("small"), "800k");
    ASSERT_TRUE(small.mounted());
    std::vector<std::string> args = argv("/dev/" + name, "10", "-W 1");
    args.back() = "small/live";  // the output name
    RunResult r =
        dkmtest::runProgram(args, dir_.path(), "x\n", env({"FAKE_BLKTRACE_IOS=3000", "ZELVO_MIN_FREE_MB=0"}));
    EXPECT_EQ(3, r.status);
    const std::vector<std::string> kept = captureFolders(dir_.file("small"));
    ASSERT_EQ(1u, kept.size()) << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find(keptLine("small/" + kept[0], name) + errorLine(15, "No disk space\n")))
        << r.out;
    EXPECT_EQ(kept, dkmtest::listFolder(dir_.file("small"))) << "neither a profile nor a partial one";
    RunResult parsed =
        dkmtest::runShell("blkparse -t " + name + " | grep -c ' C '", dir_.file("small/" + kept[0]));
    EXPECT_EQ("3000\n", parsed.out) << "the kept capture converts";
    (void)dkmtest::runShell("rm -rf small/live.capture.*", dir_.path());
}

// A blktrace capture whose files grow towards the reserve of free space (an
// 8 MiB tmpfs, 2 MiB kept, the stand-in writing 10,000 I/Os a second) ends
// where the profile of what it captured still fits above the reserve: one
// warning, a complete profile of exactly the I/Os the tracer wrote, and the
// file system, sampled meanwhile, never below the reserve.
TEST_F(AutoMode, ACaptureEndsWhereItsProfileStillFitsAboveTheReserve) {
    std::string name = attachLoop();
    ASSERT_FALSE(name.empty());
    SmallTmpfs small(dir_.file("small"), "8M");
    ASSERT_TRUE(small.mounted());
    std::vector<std::string> args = argv("/dev/" + name, "10", "-W 100");
    args.back() = "small/live";
    Child child(args, dir_.path(), "x\n",
                env({"FAKE_BLKTRACE_IOS=1000000", "FAKE_BLKTRACE_PACE=100",
                     "FAKE_BLKTRACE_WRITTEN=" + dir_.file("written"), "ZELVO_MIN_FREE_MB=2"}));
    dkmtest::LeastFreeSpace leastFree(dir_.file("small"));
    RunResult r = child.finish();
    const unsigned long long least = leastFree.stop();
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("\nWarning: the capture ends at ")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("Warning: the conversion ends")) << r.out;
    EXPECT_EQ(kSuccessLine, r.out.substr(r.out.size() - std::strlen(kSuccessLine))) << r.out;
    EXPECT_GE(least, 2ull << 20) << "the reserve kept";
    const int written = std::atoi(readFile(dir_.file("written")).c_str());
    EXPECT_GT(written, 1000);
    EXPECT_LT(written, 1000000) << "ended by the reserve";
    EXPECT_EQ(expectedRecords({name}, written),
              dkmtest::profileRecordLines(readFile(dir_.file("small/live.dt")), 1));
    EXPECT_EQ(std::vector<std::string>{}, captureFolders(dir_.file("small"))) << "the capture folder went";
}

TEST_F(AutoMode, FailingAndEmptyCaptures) {
    std::string name = attachLoop();
    ASSERT_FALSE(name.empty());
    RunResult r = run("/dev/" + name, "10", "-W 1", {"FAKE_BLKTRACE_MODE=fail"});
    EXPECT_EQ(3, r.status);
    EXPECT_NE(std::string::npos, r.out.find(errorLine(1, "Invalid device list\n")));
    // A path the tracer cannot capture is named, with the reason, before the error line.
    r = run("/dev/" + name + ":/dev/nosuchdisk9", "10:10", "-W 1");
    EXPECT_EQ(3, r.status);
    EXPECT_NE(std::string::npos, r.out.find("Cannot capture /dev/nosuchdisk9: No such file or directory\n" +
                                            errorLine(1, "Invalid device list\n")))
        << r.out;

    r = run("/dev/" + name, "10", "-W 1", {"FAKE_BLKTRACE_MODE=empty"});
    EXPECT_EQ(3, r.status);
    // No profile came of the capture: its files stay, and the operator is told.
    const std::vector<std::string> kept = captureFolders(dir_.path());
    ASSERT_EQ(1u, kept.size()) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(keptLine(kept[0], name) +
                                            "No I/O could be profiled: the capture files hold no event\n" +
                                            errorLine(23, "Check if IO is happening on device\n")))
        << r.out;
    EXPECT_EQ((std::vector<std::string>{name + ".blktrace.0", name + ".blktrace.1"}),
              dkmtest::listFolder(dir_.file(kept[0])));
    EXPECT_FALSE(dkmtest::fileExists(dir_.file("live.dt")));
    (void)dkmtest::runShell("rm -rf live.capture.*", dir_.path());
}

TEST_F(AutoMode, CtrlCStopsAnOpenEndedCaptureAndTheRunConverts) {
    std::string name = attachLoop();
    ASSERT_FALSE(name.empty());
    std::string ready = dir_.file("ready");
    Child child(argv("/dev/" + name, "10", ""), dir_.path(), "x\n", env({"FAKE_BLKTRACE_READY=" + ready}));
    ASSERT_TRUE(child.waitForOutput("\nPress Ctrl+C to stop the tracing \n", 10000));
    ASSERT_TRUE(dkmtest::waitForFile(ready, 10000));
    child.interrupt();
    RunResult r = child.finish();
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("End Time"));
    EXPECT_EQ(kSuccessLine, r.out.substr(r.out.size() - std::strlen(kSuccessLine)));
    EXPECT_EQ(expectedRecords({name}, 4), dkmtest::profileRecordLines(readFile(dir_.file("live.dt")), 1));
}

// A process that is gone, or a zombie nobody has waited for yet.
bool processGone(long pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0);
}

// SIGTERM, SIGHUP or kill -9 of the run while the tracer captures: the run
// ends, no profile is left, and the tracer it started ends within two
// seconds, its debugfs trace with it, however the run died.
TEST_F(AutoMode, TheTracerEndsWithTheRunHoweverItEnds) {
    std::string name = attachLoop();
    ASSERT_FALSE(name.empty());
    for (int sig : {SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        const std::string ready = dir_.file("ready");
        std::remove(ready.c_str());
        Child child(argv("/dev/" + name, "10", ""), dir_.path(), "x\n",
                    env({"FAKE_BLKTRACE_READY=" + ready}));
        ASSERT_TRUE(child.waitForOutput("\nPress Ctrl+C to stop the tracing \n", 10000));
        ASSERT_TRUE(dkmtest::waitForFile(ready, 10000));
        const long tracer = std::atol(readFile(ready).c_str());
        ASSERT_GT(tracer, 0);
        child.sendSignal(sig);
        RunResult r = child.finish();
        EXPECT_EQ(128 + sig, r.status) << r.out;
        EXPECT_FALSE(dkmtest::fileExists(dir_.file("live.dt")));
        bool gone = false;
        for (int i = 0; i < 200 && !(gone = processGone(tracer)); ++i) usleep(10000);
        EXPECT_TRUE(gone) << "tracer " << tracer << " outlived the run";
        (void)dkmtest::runShell("rm -rf live.capture.*", dir_.path());
    }
}

TEST_F(AutoMode, CtrlCDuringTheStartDelayAbortsWithoutMounting) {
    Child child(argv("/dev/loop7", "10", "-S 1"), dir_.path(), "x\n", env({}));
    ASSERT_TRUE(child.waitForOutput("Press Ctrl+C to abort the  operation\n", 10000));
    // At once, as an operator answering the notice does: even a Ctrl+C that
    // lands before the wait has begun must end it, not the minute's end.
    const time_t sent = std::time(nullptr);
    child.interrupt();
    RunResult r = child.finish();
    EXPECT_LT(std::time(nullptr) - sent, 30) << "the interrupt ended the wait";
    EXPECT_EQ(3, r.status);
    EXPECT_NE(std::string::npos, r.out.find("\nProfiler Scheduled at : "));
    EXPECT_EQ(errorLine(26, "Profiler Aborted\n"), r.out.substr(r.out.find("ERROR:")));
    EXPECT_EQ("\n", tracerArgs()) << "only the presence test ran";
    EXPECT_EQ(debugfsBefore_, debugfsMounted());
    EXPECT_FALSE(dkmtest::fileExists(dir_.file("live.dt"))) << "no profile before the conversion";
}

// SIGTERM or SIGHUP during the start delay: the run ends at once with its
// line, before it has mounted or captured anything.
TEST_F(AutoMode, SigtermOrSighupDuringTheStartDelayEndsBeforeAnything) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        std::remove(dir_.file("tracer-args").c_str());
        Child child(argv("/dev/loop7", "10", "-S 1"), dir_.path(), "x\n", env({}));
        ASSERT_TRUE(child.waitForOutput("Press Ctrl+C to abort the  operation\n", 10000));
        const time_t sent = std::time(nullptr);
        child.sendSignal(sig);
        RunResult r = child.finish();
        EXPECT_LT(std::time(nullptr) - sent, 30) << "the signal ended the wait";
        EXPECT_EQ(128 + sig, r.status) << r.out;
        EXPECT_NE(std::string::npos,
                  r.out.find(std::string("\nEnded by ") + (sig == SIGTERM ? "SIGTERM" : "SIGHUP")))
            << r.out;
        EXPECT_EQ("\n", tracerArgs()) << "only the presence test ran";
        EXPECT_EQ(debugfsBefore_, debugfsMounted());
        EXPECT_FALSE(dkmtest::fileExists(dir_.file("live.dt")));
    }
}

TEST_F(AutoMode, CtrlCDuringTheConversionKeepsEveryConvertedRecord) {
    std::string name = attachLoop();
    ASSERT_FALSE(name.empty());
    const int ios = 150000;
    // The throttle (-cpu 10: 100 ms every 20000 lines) keeps the conversion
    // running long enough for the interruption to land in the middle of it.
    std::vector<std::string> args = argv("/dev/" + name, "10", "-W 1");
    args.insert(args.end(), {"-cpu", "10"});
    Child child(args, dir_.path(), "x\n", env({"FAKE_BLKTRACE_IOS=" + std::to_string(ios)}));
    ASSERT_TRUE(child.waitForOutput("Shutting Down. This may take some time....\n", 60000));
    usleep(300000);
    child.interrupt();
    RunResult r = child.finish();
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ(kSuccessLine, r.out.substr(r.out.size() - std::strlen(kSuccessLine)));

    std::string profile = readFile(dir_.file("live.dt"));
    std::vector<std::string> records = dkmtest::profileRecordLines(profile, 1);
    ASSERT_LT(records.size(), static_cast<size_t>(ios)) << "the interruption ended the conversion early";
    std::vector<std::string> all = expectedRecords({name}, static_cast<int>(records.size()));
    EXPECT_EQ(all, records) << "the records converted so far, in order";
    // The latency section counts exactly the completions that have record lines.
    unsigned long long counted = 0;
    for (const std::string& line : dkmtest::profileLatencyLines(profile)) {
        size_t a = line.find(", "), b = line.find(", ", a + 2), d = line.find(", ", b + 2);
        counted += std::stoull(line.substr(b + 2, d - b - 2));
    }
    EXPECT_EQ(records.size(), counted);
}

// Ctrl+C in the last phase, just as the complete profile is synced to the
// disk: the profile is finished all the same, with every record, and the
// capture files go as after any complete profile.
TEST_F(AutoMode, CtrlCWhileTheProfileIsWrittenStillCompletesIt) {
    std::string name = attachLoop();
    ASSERT_FALSE(name.empty());
    const char* asan = std::getenv("ASAN_OPTIONS");
    Child child(
        argv("/dev/" + name, "10", "-W 1"), dir_.path(), "x\n",
        env({"FAKE_BLKTRACE_IOS=50", "LD_PRELOAD=" + dkmtest::binaryPath("testlib/libsignal_at_fsync.so"),
             "DKM_SIGNAL_AT_FSYNC=" + std::to_string(SIGINT),
             std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"}));
    RunResult r = child.finish();
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(kSuccessLine, r.out.substr(r.out.size() - std::strlen(kSuccessLine)));
    EXPECT_EQ(expectedRecords({name}, 50), dkmtest::profileRecordLines(readFile(dir_.file("live.dt")), 1));
    // Logged after the interruption, so without the time prefix: the signal came before the end.
    EXPECT_NE(std::string::npos, readFile(dir_.file("dkmp.log")).find("\nHeader Written \n"));
}

}  // namespace
