// The profiler command driver in-process, with the shell, mount, clock and
// sleep replaced through the system seam: busy devices, mount outcomes,
// Ctrl+C before the capture, the start delay, the capture thread's command,
// and the removal of capture files.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DkmCapture.h"
#include "DkmCaptureFolder.h"
#include "DkmCommandReset.h"
#include "DkmListedDevices.h"
#include "DkmProfilerCp.h"
#include "DkmProfilerPo.h"
#include "DkmProfilerRequest.h"
#include "DkmSystem.h"
#include "dkm_parser_cmn.h"
#include "dkm_profiler_reader_priv.h"
#include "dkm_profiler_writer.h"
#include "ksq_cli_exit_criteria.h"
#include "ksq_reset.h"
#include "ksq_trace.h"
#include "parsed_object_builder.h"
#include "test_support.h"

namespace {

// The fakes below are plain functions that share these globals: a test sets the inputs before a
// run and reads the records after it. SetUp puts most of them back, but a loop over several rows
// in one test has to clear what the previous row left.
std::vector<std::string> gCommands;
// fakeMount returns this value and leaves gMountErrno in errno, so the two are set together: -1
// with EBUSY plays a file system that is mounted already, -1 with EPERM a refusal.
int gMountResult = 0;
int gMountErrno = 0;
bool gInterruptDuringMount = false;
int gMountCalls = 0;
// What fakeSleep returns as time not slept. Zero is a wait that ran to its end; anything else
// stands for one cut short.
unsigned gSleepLeft = 0;
// A wait status as system() returns it, not an exit code: 1 << 8 is an exit with status 1, while a
// bare signal number such as SIGINT means the process was ended by that signal.
int gCaptureStatus = 0;

std::vector<std::string> gMissingTools;  // commands the shell does not find
std::string gPipeText;                   // what the fake blkparse prints
std::string gDroppedFile;                // when set, the capture shows a growing drop counter there

// What the kernel does while a capture runs: the drop counter exists, grows,
// and vanishes when the tracer stops.
void simulateDrops() {
    // The pauses keep each value readable for a while, 5 for 300 ms and then 17 for 400 ms. The
    // counter is cumulative, so the loss to report is the last value, 17, and not the sum 22.
    dkmtest::writeFile(gDroppedFile, "5\n");
    usleep(300000);
    dkmtest::writeFile(gDroppedFile, "17\n");
    usleep(400000);
    (void)unlink(gDroppedFile.c_str());
}

// The files the stand-in capture leaves in the folder it is told (-D).
std::vector<std::string> gCaptureFiles;
void writeCaptureFiles(const std::string& command) {
    const size_t at = command.find(" -D ");
    if (at == std::string::npos) return;
    const std::string folder = command.substr(at + 4, command.find(' ', at + 4) - at - 4) + "/";
    for (const std::string& name : gCaptureFiles) dkmtest::writeFile(folder + name, "x");
}

int fakeRun(const char* command) {
    gCommands.push_back(command);
    for (const auto& tool : gMissingTools)
        if (std::string(command).rfind(tool + " ", 0) == 0) return 127 << 8;
    bool capture = std::string(command).rfind("exec blktrace -d", 0) == 0;
    if (capture && !gDroppedFile.empty()) simulateDrops();
    if (capture) writeCaptureFiles(command);
    return capture ? gCaptureStatus : 0;
}
FILE* fakePipe(const char*) {
    return gPipeText.empty() ? popen("true", "r") : popen(("printf '" + gPipeText + "'").c_str(), "r");
}
int fakeMount(const char*) {
    ++gMountCalls;
    if (gInterruptDuringMount) ksq_set_cleanup_flag(1);
    errno = gMountErrno;
    return gMountResult;
}
bool notMounted(const char*) {
    return false;
}
int gSleeps = 0;
bool gInterruptBlockedDuringSleep = false;
unsigned fakeSleep(unsigned) {
    ++gSleeps;
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    gInterruptBlockedDuringSleep = sigismember(&now, SIGINT) == 1;
    return gSleepLeft;
}

// A sysfs block tree as the kernel lays it out, under `root`: each disk a
// folder of devices/ with its number, its partitions folders inside it, and
// class/<name> a link to every one of them. sda holds sda1 (sectors 2048 ..
// 6143) and sda2 (6144 ..), sdb holds sdb1 (2048 ..); sdc has none. The
// class folder, for dkm_system.sysfs_block.
std::string fakeSysfs(const std::string& root) {
    struct Node {
        const char *disk, *name, *dev;
        int start;  // -1: the disk itself
    } const nodes[] = {{"sda", "sda", "8:0", -1},     {"sda", "sda1", "8:1", 2048},
                       {"sda", "sda2", "8:2", 6144},  {"sdb", "sdb", "8:16", -1},
                       {"sdb", "sdb1", "8:17", 2048}, {"sdc", "sdc", "8:32", -1}};
    EXPECT_EQ(0, dkmtest::runShell("mkdir -p " + root + "/class", "").status);
    for (const Node& n : nodes) {
        const bool disk = n.start < 0;
        std::string folder = std::string("devices/") + n.disk;
        if (!disk) folder += std::string("/") + n.name;
        std::string at = root + "/";
        at += folder + "/";
        EXPECT_EQ(0, dkmtest::runShell("mkdir -p " + at, "").status);
        dkmtest::writeFile(at + "dev", std::string(n.dev) + "\n");
        if (!disk) {
            dkmtest::writeFile(at + "partition", std::string(n.name).substr(3) + "\n");
            dkmtest::writeFile(at + "start", std::to_string(n.start) + "\n");
            dkmtest::writeFile(at + "size", "4096\n");
        }
        EXPECT_EQ(0, symlink(("../" + folder).c_str(), (root + "/class/" + n.name).c_str()));
    }
    return root + "/class";
}

class DkmProfilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[PATH_MAX];
        oldCwd_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
        // Capture files, blktrace.err and the profile are named relative to the current folder, so
        // each test works inside its own temporary one.
        ASSERT_EQ(0, chdir(dir_.path().c_str()));
        ASSERT_NE(nullptr, std::freopen("/dev/null", "r", stdin));  // description: end of input
        gCommands.clear();
        gMountResult = gMountErrno = gMountCalls = 0;
        gInterruptDuringMount = false;
        gSleepLeft = 0;
        gCaptureStatus = 0;
        gDroppedFile.clear();
        gMissingTools.clear();
        gPipeText.clear();
        // The whole table is copied first and single entries are replaced after it. Entries not
        // named here stay real, and a copy made later would wipe out the fakes.
        dkm_system = dkm_real_system;
        dkm_system.run_command = fakeRun;
        dkm_system.open_pipe = fakePipe;
        dkm_system.mount_debugfs = fakeMount;
        dkm_system.debugfs_mounted = notMounted;
        dkm_system.sleep_seconds = fakeSleep;
        root_ = dir_.file("debug");
        // The table keeps bare pointers into the fixture's strings. They are members for that
        // reason: they must stay alive and unchanged until TearDown puts the real table back.
        dkm_system.debugfs_root = root_.c_str();
        parts_ = dir_.file("partitions");
        // The numbers matter to the tests: sdb is 8,16, the device that the completion line in
        // CaptureFilesStayUnlessTheProfileIsComplete carries.
        dkmtest::writeFile(
            parts_, "major minor  #blocks  name\n\n   8 16 100 sdb\n   7 8 100 loop8\n   7 9 100 loop9\n");
        dkm_system.partitions = parts_.c_str();
        // No tracefs is mounted, and none can be: a capture through the
        // kernel's trace events never starts here.
        mounts_ = dir_.file("mounts");
        dkmtest::writeFile(mounts_, "");
        dkm_system.mounts = mounts_.c_str();
        sysBlock_ = dir_.file("sys-block");
        dkm_system.sysfs_block = sysBlock_.c_str();
        dkm_system.mount_tracefs = [](const char*) {
            errno = EPERM;
            return -1;
        };
        ksq_infra_reset_for_test();
        dkm_command_reset_for_test();
        // These tests stand in for blkparse's pipe (fakePipe): automatic mode
        // converts through it as the environment variable asks. The capture
        // reader's own path runs in the end-to-end and root tests.
        ASSERT_EQ(0, setenv(DKM_USE_BLKPARSE_ENV, "1", 1));
    }
    void TearDown() override {
        (void)unsetenv(DKM_USE_BLKPARSE_ENV);
        // Has to happen while the fixture's strings still exist, since the replaced table points
        // into them.
        dkm_system = dkm_real_system;
        ksq_infra_reset_for_test();
        dkm_writer_reset_for_test();
        signal(SIGINT, SIG_DFL);
        (void)!chdir(oldCwd_.c_str());
    }
    // Runs the driver for an automatic capture of the given device paths, the
    // writer in the state of a fresh process as for the program's one conversion.
    int runAuto(const std::vector<std::string>& paths, U32 startDelay = 0,
                const std::string& output = "live") {
        // Several tests call this more than once, and each call has to start without the writer
        // state of the one before.
        dkm_writer_reset_for_test();
        // One size is given per path, so the two lists always have the same length. The duration
        // of 1 is what appears as "-w 1" in the capture command.
        std::unique_ptr<test1ParsedObject> po = dkmtest::ParsedObjectBuilder()
                                                    .devices(paths)
                                                    .sizes(std::vector<std::string>(paths.size(), "10"))
                                                    .output(output)
                                                    .duration(1)
                                                    .startDelay(startDelay)
                                                    .cfg("san")
                                                    .build();
        DkmProfiler driver;
        testing::internal::CaptureStdout();
        int result = driver.process(po.get());
        // Holds the output of the latest run only; the next call replaces it.
        out_ = testing::internal::GetCapturedStdout();
        return result;
    }
    // Compares the start of each recorded command, so "umount" finds an unmount of any folder and
    // "umount " with root_ only that of the test's own.
    bool ran(const std::string& prefix) const {
        return std::any_of(gCommands.begin(), gCommands.end(),
                           [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    }
    dkmtest::TempDir dir_;
    std::string oldCwd_, root_, parts_, mounts_, sysBlock_, out_;
};

// Standard input is at its end, so no answer is echoed and the next message follows the prompt on
// the same line.
const char kPrompt[] = "\nDescription of the trace file :";

TEST_F(DkmProfilerTest, DeviceWithAnActiveTraceIsRefused) {
    std::string control = root_ + "/block/loop9";
    ASSERT_EQ(0,
              dkmtest::runShell(
                  "mkdir -p " + control + " " + root_ + "/block/loop8 && touch " + control + "/dropped", "")
                  .status);
    EXPECT_EQ(-1, runAuto({"/dev/loop8", "/dev/loop9"}));
    EXPECT_EQ(std::string(kPrompt) + "loop9 is captured by blktrace\nAnother active blktrace on loop9  \n" +
                  "ERROR:DKM.v1.1.020027 Restart the tool \n\n",
              out_);
    EXPECT_FALSE(ran("exec blktrace -d")) << "no capture";
}

// A disk listed with one of its partitions is refused before anything is
// asked, looked for, mounted or captured, whichever path would capture.
TEST_F(DkmProfilerTest, ADiskListedWithItsPartitionIsRefused) {
    dkm_system.sysfs_block = (sysBlock_ = fakeSysfs(dir_.file("sys"))).c_str();
    const std::vector<std::vector<std::string>> missingTools = {{}, {"blktrace"}};
    for (const auto& missing : missingTools) {
        SCOPED_TRACE(missing.empty() ? "blktrace installed" : "blktrace missing");
        gCommands.clear();
        gMissingTools = missing;
        gMountCalls = 0;
        EXPECT_EQ(1, runAuto({"/dev/sdb1", "/dev/sda", "/dev/sda2"}));
        EXPECT_EQ(
            "Cannot profile /dev/sda together with its partition /dev/sda2: list the disk or its partitions, "
            "not both\nERROR:DKM.v1.1.02001 Invalid device list\n\n",
            out_);
        EXPECT_EQ(std::vector<std::string>{}, gCommands);
        EXPECT_EQ(0, gMountCalls);
    }
}

// blktrace refuses a second partition of a disk it traces: such a list goes
// through the kernel's trace events (no debugfs, no blktrace; here it ends
// at the devices, which are no block devices). Any other list is blktrace's
// (whose capture here has no device in the partitions table).
TEST_F(DkmProfilerTest, TwoPartitionsOfOneDiskAreCapturedThroughTheTraceEvents) {
    dkm_system.sysfs_block = (sysBlock_ = fakeSysfs(dir_.file("sys"))).c_str();
    struct Row {
        std::vector<std::string> paths;
        bool blktrace;
    } const rows[] = {
        {{"/dev/sda1", "/dev/sdb1", "/dev/sda2"}, false},
        {{"/dev/sda1", "/dev/sdb1"}, true},
        {{"/dev/sda", "/dev/sdb", "/dev/sdc"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.paths[0] + " " + row.paths[1]);
        gCommands.clear();
        gMountCalls = 0;
        (void)runAuto(row.paths);
        EXPECT_EQ(row.blktrace, ran("exec blktrace -d")) << out_;
        EXPECT_EQ(row.blktrace ? 1 : 0, gMountCalls);
    }
}

// What the places of the listed devices decide: the refusal, blktrace's
// conflict, and where each device's LBAs count from. A device sysfs does
// not describe takes part in none of it.
TEST(ListedDevices, PlacesDecideTheCapture) {
    dkmtest::TempDir dir;
    const std::string classFolder = fakeSysfs(dir.file("sys"));
    dkm_system.sysfs_block = classFolder.c_str();
    struct Row {
        std::vector<std::string> paths;
        std::string refusal, conflict;
        std::vector<U64> bases;
    } const rows[] = {
        {{"/dev/sda1", "/dev/sda2"},
         "",
         "blktrace cannot trace two partitions of one disk (sda1, sda2)",
         {2048, 6144}},
        {{"/dev/sda2", "/dev/sdb1", "/dev/sda1"},
         "",
         "blktrace cannot trace two partitions of one disk (sda2, sda1)",
         {6144, 2048, 2048}},
        {{"/dev/sda1", "/dev/sda"},
         "Cannot profile /dev/sda together with its partition /dev/sda1: list the disk or its partitions, "
         "not both",
         "",
         {2048, 0}},
        {{"/dev/sdb", "/dev/sda1"}, "", "", {0, 2048}},
        {{"/dev/sda1", "/dev/sdb1"}, "", "", {2048, 2048}},
        {{"/dev/sda", "/dev/sdb"}, "", "", {0, 0}},
        {{"/dev/sdz1", "/dev/sdz2", "/dev/sdz"}, "", "", {0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.paths[0] + " " + row.paths[1]);
        const std::vector<dkm_listed_device_t> devices = dkm_place_devices(row.paths);
        EXPECT_EQ(row.refusal, dkm_disk_with_partition(devices));
        EXPECT_EQ(row.conflict, dkm_blktrace_conflict(devices));
        std::vector<U64> bases(row.paths.size(), 99);
        dkm_fill_lba_base(devices, bases.data());
        EXPECT_EQ(row.bases, bases);
    }
    dkm_system = dkm_real_system;
}

TEST_F(DkmProfilerTest, TraceDirectoryAloneDoesNotMeanBusy) {
    ASSERT_EQ(0, dkmtest::runShell("mkdir -p " + root_ + "/block/loop9", "").status);
    EXPECT_EQ(23, runAuto({"/dev/loop9"})) << out_;
    EXPECT_TRUE(ran("exec blktrace -d /dev/loop9 -D /proc/self/fd/")) << "the run's own capture folder";
}

TEST_F(DkmProfilerTest, MountOutcomes) {
    // The unmount follows from who mounted: only a mount that succeeded here is undone. EBUSY lets
    // the capture go on but leaves the mount alone, while any run refused with EPERM ends before
    // the capture.
    struct Row {
        int mountResult, mountErrno;
        int expected;
        bool capture, unmount;
        const char* note;
    } rows[] = {
        {0, 0, 23, true, true, "mounted here: unmounted afterwards"},
        {-1, EBUSY, 23, true, false, "already mounted: left mounted"},
        {-1, EPERM, 11, false, false, "mount refused"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        gCommands.clear();
        gMountResult = row.mountResult;
        gMountErrno = row.mountErrno;
        EXPECT_EQ(row.expected, runAuto({"/dev/sdb"}));
        EXPECT_EQ(row.capture, ran("exec blktrace -d"));
        EXPECT_EQ(row.unmount, ran("umount " + root_));
        EXPECT_FALSE(ran("rm -fr")) << "an empty capture gives no profile: its files stay";
    }
}

TEST_F(DkmProfilerTest, ExistingDebugfsMountIsNeitherMountedNorUnmounted) {
    dkm_system.debugfs_mounted = [](const char*) { return true; };
    EXPECT_EQ(23, runAuto({"/dev/sdb"}));
    EXPECT_EQ(0, gMountCalls);
    EXPECT_FALSE(ran("umount"));
}

TEST_F(DkmProfilerTest, CtrlCBeforeTheCaptureStartsAbortsAndUnmounts) {
    // The mount itself still succeeds here, so the aborted run owes an unmount although no capture
    // was started.
    gInterruptDuringMount = true;
    EXPECT_EQ(26, runAuto({"/dev/sdb"}));
    EXPECT_NE(std::string::npos, out_.find("ERROR:DKM.v1.1.020026 Profiler Aborted\n"));
    EXPECT_FALSE(ran("exec blktrace -d"));
    EXPECT_TRUE(ran("umount " + root_));
}

TEST_F(DkmProfilerTest, StartDelay) {
    // fakeSleep returns 0 at once, which counts as a completed wait, so the test takes no real
    // time and the capture goes ahead.
    EXPECT_EQ(23, runAuto({"/dev/sdb"}, 20));
    EXPECT_NE(std::string::npos, out_.find("\nProfiler Scheduled at : "));
    EXPECT_NE(std::string::npos, out_.find("Press Ctrl+C to abort the  operation\n"));
    EXPECT_EQ(DKM_PROF_STATE_TRACING_DONE, dkmCurrentState);

    gSleepLeft = 600;  // the wait was cut short
    // The first run already mounted once; without this the count below would include it.
    gMountCalls = 0;
    EXPECT_EQ(26, runAuto({"/dev/sdb"}, 20));
    EXPECT_EQ(0, gMountCalls) << "nothing mounted after an aborted wait";
}

TEST_F(DkmProfilerTest, FailedCaptureIsAnInvalidDeviceList) {
    gCaptureStatus = 1 << 8;  // exited with status 1
    EXPECT_EQ(1, runAuto({"/dev/sdb"}));
    EXPECT_FALSE(ran("rm -fr")) << "files of a failed capture stay";
}

TEST_F(DkmProfilerTest, EventsDroppedDuringTheCaptureAreReported) {
    // Only the directory exists when the run begins, so the device does not count as busy. The
    // "dropped" file appears during the capture and is removed at its end, which also keeps the
    // second run from being refused.
    ASSERT_EQ(0, dkmtest::runShell("mkdir -p " + root_ + "/block/loop9", "").status);
    gDroppedFile = root_ + "/block/loop9/dropped";
    EXPECT_EQ(23, runAuto({"/dev/loop9"})) << out_;
    EXPECT_NE(std::string::npos, out_.find("Warning: the capture lost 17 trace events")) << out_;
    // A later run in the same process knows nothing of those drops.
    gDroppedFile.clear();
    EXPECT_EQ(23, runAuto({"/dev/loop9"}));
    EXPECT_EQ(std::string::npos, out_.find("Warning:")) << out_;
}

// The tools are looked for before anything is mounted or captured. A
// missing parser is named and refused; without blktrace the capture goes
// through the kernel's trace events, which need neither blkparse nor debugfs
// (here it goes no further than the device, which is no block device).
TEST_F(DkmProfilerTest, MissingCaptureToolsAreHandledBeforeAnything) {
    // blktrace is tested first. If it is found, blkparse is tested too and its absence refuses the
    // run with -1. If it is missing, blkparse is not even looked for, so the last two rows expect
    // the same single command.
    struct Row {
        std::vector<std::string> missing;
        int result;
        std::string messages;
        std::vector<std::string> commands;
    } rows[] = {
        {{"blkparse"},
         -1,
         "Please install blkparse 1.0.0\n",
         {"blktrace >/dev/null 2>&1", "blkparse -V </dev/null >/dev/null 2>&1"}},
        {{"blktrace"}, 1, "", {"blktrace >/dev/null 2>&1"}},
        {{"blktrace", "blkparse"}, 1, "", {"blktrace >/dev/null 2>&1"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.missing.size() == 1 ? row.missing[0] : "both");
        gCommands.clear();
        gMissingTools = row.missing;
        gMountCalls = 0;
        EXPECT_EQ(row.result, runAuto({"/dev/null"}, 0));
        if (row.result == -1)
            EXPECT_EQ(std::string(kPrompt) + row.messages, out_);
        else
            EXPECT_EQ(std::string::npos, out_.find("Please install")) << out_;
        EXPECT_EQ(row.commands, gCommands) << "the presence tests and nothing else";
        EXPECT_EQ(0, gMountCalls);
    }
}

// The capture files go only with a complete profile, with the run's capture
// folder; otherwise they stay in it and the operator learns the folder, the
// files and how to convert them later. An output folder that cannot be
// written is named before anything is captured.
TEST_F(DkmProfilerTest, CaptureFilesStayUnlessTheProfileIsComplete) {
    const std::string completion = "  8,16 0 1 1.000000000 7 C R 800 + 8 ( 1000) [0]\\n";
    const std::string kept =
        " (sdb.blktrace.0 sdb.blktrace.1); \"" + std::string(program_invocation_short_name) +
        " -D /dev/sdb -CFG san -SZ 10 -T Linux -P /proc/partitions -I . -O <name>\" in that folder converts "
        "them later, as does \"blkparse -t sdb\" with -I on its text\n";
    struct Row {
        std::string pipeText, output;
        int expected;
        bool profiled, folderKept;
        std::string line;  // the line before the error line or the end
        const char* note;
    } rows[] = {
        {completion, "live", 0, true, false, "", "profile complete"},
        {"", "live", 23, false, true,
         "No profile was made: the capture files stay in the folder live.capture.", "nothing captured"},
        {completion, "no/such/folder/live", 12, false, false,
         "Cannot create the capture folder no/such/folder/live.capture.XXXXXX: No such file or directory\n"
         "ERROR:DKM.v1.1.020012 File Creation error\n",
         "profile cannot be created"},
    };
    gCaptureFiles = {"sdb.blktrace.0", "sdb.blktrace.1"};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        gCommands.clear();
        gPipeText = row.pipeText;
        EXPECT_EQ(row.expected, runAuto({"/dev/sdb"}, 0, row.output));
        if (!row.line.empty()) {
            EXPECT_NE(std::string::npos, out_.find(row.line)) << out_;
        }
        EXPECT_EQ(row.folderKept, out_.find(kept) != std::string::npos) << out_;
        std::vector<std::string> folders;
        for (const std::string& name : dkmtest::listFolder(dir_.path()))
            if (name.rfind("live.capture.", 0) == 0) folders.push_back(name);
        ASSERT_EQ(row.folderKept ? 1u : 0u, folders.size());
        if (row.folderKept) {
            EXPECT_EQ(gCaptureFiles, dkmtest::listFolder(dir_.file(folders[0]))) << "no empty error file";
            EXPECT_NE(std::string::npos, out_.find(folders[0] + kept)) << out_;
            ASSERT_EQ(0, dkmtest::runShell("rm -r " + folders[0], dir_.path()).status);
        }
        EXPECT_EQ(row.profiled, dkmtest::fileExists(dir_.file("live.dt")));
        EXPECT_TRUE(ran("umount " + root_)) << "unmounted either way";
        std::remove(dir_.file("live.dt").c_str());
    }
    gCaptureFiles.clear();
}

// A file system with no more free space than the reserve: the run refuses
// before it mounts, waits or captures anything, and says how much is free.
TEST_F(DkmProfilerTest, NoCaptureBeginsBelowTheReserveOfFreeSpace) {
    ASSERT_EQ(0, setenv("ZELVO_MIN_FREE_MB", "1000000000", 1));
    gCommands.clear();
    gMountCalls = 0;
    gSleeps = 0;
    const int result = runAuto({"/dev/sdb"}, 1);
    (void)unsetenv("ZELVO_MIN_FREE_MB");
    EXPECT_EQ(-1, result);
    const std::string refusal = "Cannot capture: the profile's file system (.) has ";
    ASSERT_EQ(0u, out_.find(std::string(kPrompt) + refusal)) << out_;
    EXPECT_NE(std::string::npos,
              out_.find(" MiB free, not more than the 1000000000 MiB kept free (ZELVO_MIN_FREE_MB)\n"))
        << out_;
    EXPECT_EQ(0, gMountCalls);
    EXPECT_FALSE(ran("exec blktrace")) << "nothing captured";
    EXPECT_EQ(0, gSleeps) << "no start delay waited";
}

// A Ctrl+C already noticed ends the delay before it begins; while the wait
// is prepared SIGINT is held back, so none can slip in unnoticed.
TEST_F(DkmProfilerTest, StartDelayNoticesAnEarlierCtrlC) {
    testing::internal::CaptureStdout();
    gSleeps = 0;
    EXPECT_TRUE(dkm_wait_start_delay(1));
    EXPECT_EQ(1, gSleeps);
    EXPECT_TRUE(gInterruptBlockedDuringSleep) << "the real sleep lets it through itself";
    ksq_set_cleanup_flag(1);
    // The refusal has to come before the sleep: the flag is already set, so gSleeps stays at 1.
    EXPECT_FALSE(dkm_wait_start_delay(1));
    EXPECT_EQ(1, gSleeps) << "no wait after a Ctrl+C";
    testing::internal::GetCapturedStdout();
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    EXPECT_EQ(0, sigismember(&now, SIGINT)) << "SIGINT let through again afterwards";
}

// Uses the real sleep. SIGINT is blocked and then raised, so it is already pending when the sleep
// begins; a sleep that did not let it through would last the full 60 seconds.
TEST(RealSleep, APendingCtrlCEndsItAtOnce) {
    ksq_reset_cleanup_flag_for_test();
    (void)ksq_register_cleanup_hdlr();
    // The handler is registered before the signal is raised, because the default action of SIGINT
    // would end the test program as soon as the signal got through.
    sigset_t interrupt, previous;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
    raise(SIGINT);  // held back: pending when the sleep begins
    const time_t before = time(nullptr);
    const unsigned left = dkm_real_system.sleep_seconds(60);
    // The limits are loose on purpose of slow machines: under 5 seconds spent and more than 50 of
    // the 60 left still tell an interrupted sleep from a complete one.
    EXPECT_LT(time(nullptr) - before, 5);
    EXPECT_GT(left, 50u);
    EXPECT_NE(0, ksq_is_cleanup_flag_set());
    // The mask goes back while the handler is still in place. If SIGINT were still pending, it
    // would reach the handler and not the default action.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    signal(SIGINT, SIG_DFL);
    ksq_reset_cleanup_flag_for_test();
}

std::vector<int> gPauses;
// Notes the requested pause without waiting, so the throttle can be checked by its values and not
// by elapsed time.
void countPause(S32 ms) {
    gPauses.push_back(ms);
}

TEST_F(DkmProfilerTest, ManualRefusalsWithoutACommandLineForm) {
    DkmProfiler driver;
    testing::internal::CaptureStdout();
    // A null request is refused without printing anything, unlike the missing output name below,
    // which has its own message.
    EXPECT_EQ(-1, driver.process(nullptr));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());

    // The grammar never lets an empty output name through; the driver refuses it all the same.
    std::unique_ptr<test1ParsedObject> po = dkmtest::ParsedObjectBuilder()
                                                .devices({"/dev/sda"})
                                                .sizes({"10"})
                                                .partitions("parts")
                                                .inputTrace("trace")
                                                .os(1)
                                                .cfg("das")
                                                .build();
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, driver.process(po.get()));
    EXPECT_EQ("Please enter output filename\n", testing::internal::GetCapturedStdout());
}

TEST_F(DkmProfilerTest, CpuOptionSetsTheThrottleAndOutOfRangeMeansDefault) {
    // 20000 filler lines and one real record: long enough for the throttle to pause once, and the
    // record lets the conversion succeed. The expected lists depend on this length.
    std::string trace;
    for (int i = 0; i < 20000; ++i) trace += "x\n";
    trace += "  8,0 0 1 1.000000000 7 C R 800 + 8 ( 1000) [0]\n";
    dkmtest::writeFile(dir_.file("trace.txt"), trace);
    dkmtest::writeFile(dir_.file("parts.txt"), "major minor  #blocks  name\n\n   8 0 100 sda\n");
    // This hook is not part of dkm_system, so TearDown does not restore it. The loop uses EXPECT
    // and not ASSERT, so a mismatch still reaches the line that puts it back.
    void (*savedSleep)(S32) = dkm_throttle_sleep;
    dkm_throttle_sleep = countPause;
    // Within 0 to 10 the pause is ten milliseconds per unit: 3 gives 30, 10 gives 100, and 0 gives
    // no pause at all. The values 11, -1 and -2 lie outside and give 50, as a setting of 5 would.
    struct Row {
        int cpu;
        std::vector<int> pauses;
    } rows[] = {{11, {50}}, {-2, {50}}, {-1, {50}}, {0, {}}, {3, {30}}, {10, {100}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cpu);
        gPauses.clear();
        std::unique_ptr<test1ParsedObject> po = dkmtest::ParsedObjectBuilder()
                                                    .devices({"/dev/sda"})
                                                    .sizes({"10"})
                                                    .partitions(dir_.file("parts.txt"))
                                                    .inputTrace(dir_.file("trace.txt"))
                                                    .output("cpu")
                                                    .os(1)
                                                    .cpu(row.cpu)
                                                    .cfg("das")
                                                    .build();
        DkmProfiler driver;
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, driver.process(po.get()));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(row.pauses, gPauses);
        // These runs do not go through runAuto, so the writer is reset by hand before the next row
        // converts.
        dkm_writer_reset_for_test();
    }
    dkm_throttle_sleep = savedSleep;
}

TEST(CaptureThread, BuildsTheTracerCommandAndJudgesItsEnd) {
    struct Row {
        int duration, status, error;
        std::string command;
        const char* note;
    } rows[] = {
        {10, 0, 0, "exec blktrace -d /dev/sda /dev/sdb -D /proc/self/fd/7 -w 10 >/dev/null 2>&9", "run time"},
        {0, 0, 0, "exec blktrace -d /dev/sda /dev/sdb -D /proc/self/fd/7 >/dev/null 2>&9", "until Ctrl+C"},
        {-5, 0, 0, "exec blktrace -d /dev/sda /dev/sdb -D /proc/self/fd/7 >/dev/null 2>&9",
         "negative run time counts as none"},
        {0, 1 << 8, 1, "exec blktrace -d /dev/sda /dev/sdb -D /proc/self/fd/7 >/dev/null 2>&9",
         "exit status 1 fails"},
        {0, SIGINT, 0, "exec blktrace -d /dev/sda /dev/sdb -D /proc/self/fd/7 >/dev/null 2>&9",
         "ended by a signal: not a failure"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        gCommands.clear();
        gCaptureStatus = row.status;
        dkm_system.run_command = fakeRun;
        char list[] = "/dev/sda /dev/sdb ";
        dkm_cli_args_t args = {list, row.duration, 0, "/proc/self/fd/7", 9};
        testing::internal::CaptureStdout();
        blktrace_fn(&args);
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(1u, gCommands.size());
        EXPECT_EQ(row.command, gCommands[0]);
        EXPECT_EQ(row.error, args.error);
        EXPECT_EQ(row.duration > 0, out.find("End Time                  :") != std::string::npos);
        EXPECT_NE(std::string::npos, out.find(row.duration > 0 ? "Press Ctrl+C to stop tracing\n"
                                                               : "\nPress Ctrl+C to stop the tracing \n"));
    }
    dkm_system = dkm_real_system;
}

// A capture's folder: made beside the profile for the run alone, its error
// file made by the run; removed with what the tracer left, or kept with its
// capture files (an empty error file goes); a folder that cannot be made is
// named with the reason.
TEST(CaptureFolder, IsTheRunsOwnAndGoesOrStaysWhole) {
    dkmtest::TempDir dir;
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "removed");
        dkm_capture_folder_t f;
        std::string why;
        ASSERT_TRUE(dkm_capture_folder_make(dir.file("run"), &f, &why)) << why;
        EXPECT_EQ(0u, f.path.find(dir.file("run.capture.")));
        struct stat st;
        ASSERT_EQ(0, lstat(f.path.c_str(), &st));
        EXPECT_EQ(0700u, st.st_mode & 07777);
        ASSERT_EQ(0, lstat((f.path + "/blktrace.err").c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ("/proc/self/fd/" + std::to_string(f.fd), dkm_capture_folder_arg(f));
        for (const char* name : {"sdb.blktrace.0", "sda.blktrace.1", "sda.blktrace.0", "sda1.blktrace.0"})
            dkmtest::writeFile(f.path + "/" + name, "x");
        EXPECT_EQ((std::vector<std::string>{f.path + "/sda.blktrace.0", f.path + "/sda.blktrace.1",
                                            f.path + "/sdb.blktrace.0"}),
                  dkm_capture_folder_files(f, {"sda", "sdb"}));
        const std::string path = f.path;
        if (keep) {
            dkm_capture_folder_keep(&f);
            EXPECT_EQ((std::vector<std::string>{"sda.blktrace.0", "sda.blktrace.1", "sda1.blktrace.0",
                                                "sdb.blktrace.0"}),
                      dkmtest::listFolder(path));
            ASSERT_EQ(0, dkmtest::runShell("rm -r " + path, "").status);
        } else {
            dkm_capture_folder_remove(&f);
            EXPECT_FALSE(dkmtest::fileExists(path));
        }
        EXPECT_EQ(-1, f.fd);
    }
    dkm_capture_folder_t f;
    std::string why;
    EXPECT_FALSE(dkm_capture_folder_make(dir.file("no/such/run"), &f, &why));
    EXPECT_EQ("Cannot create the capture folder " + dir.file("no/such/run.capture.XXXXXX") +
                  ": No such file or directory",
              why);
}

TEST(RequestHelpers, DeviceNamesAndOutputNames) {
    // The two results are independent: "/dev/dm-0" has a second component and is still refused for
    // capture. Accepted paths end up in a shell command, which is why a name with a semicolon must
    // not pass.
    struct Row {
        std::string in, second;
        bool capture;
        const char* note;
    } rows[] = {
        {"/dev/sda", "sda", true, "kernel name"},
        {"/dev/sda1", "sda1", true, "partition"},
        {"/dev/mapper/vg", "mapper", false, "second component"},
        {"//dev//sdb", "sdb", false, "empty components do not count"},
        {"sda", "", false, "no second component"},
        {"/dev/", "", false, "nothing after /dev/"},
        {"/dev/dm-0", "dm-0", false, "dash"},
        {"/dev/sda;true", "sda;true", false, "shell character"},
        {"disk0", "", false, "Windows name"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        EXPECT_EQ(row.second, dkm_second_component(row.in));
        EXPECT_EQ(row.capture, dkm_valid_capture_path(row.in));
    }
    EXPECT_STREQ("ab", dkm_last_component("dir/ab"));
    // A trailing slash gives an empty name, not the folder before it.
    EXPECT_STREQ("", dkm_last_component("dir/"));
    EXPECT_STREQ("abc", dkm_last_component("abc"));
    // The leading number counts and the unit behind it is ignored. Text without a number gives 0,
    // and a minus sign is kept, so the result can be negative.
    EXPECT_EQ(500, dkm_size_gb("500GB"));
    EXPECT_EQ(0, dkm_size_gb("abc"));
    EXPECT_EQ(-5, dkm_size_gb("-5"));
}

}  // namespace
