// Manual mode among hostile surroundings, end to end: links and other files
// planted at the names the profiler writes (the profile, the log), signals
// that end a conversion, and a write that fails. A profile is complete or
// absent, an earlier profile survives every failed run, no temporary file
// outlives a run the program could clean up after, and no link is followed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using dkmtest::kSuccessLine;
using dkmtest::readFile;
using dkmtest::RunResult;
using dkmtest::TempDir;
using dkmtest::writeFile;

const char kEarlier[] = "an earlier profile\n";

std::vector<std::string> manualArgs(const std::string& extra = "") {
    std::vector<std::string> args{DKM_EXE_PATH, "-D", "/dev/sda",  "-CFG", "das",       "-SZ", "500", "-T",
                                  "Linux",      "-P", "parts.txt", "-I",   "trace.txt", "-O",  "run1"};
    if (!extra.empty()) args.insert(args.end(), {"-cpu", extra});
    return args;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class UnsafeSurroundings : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir_.file("parts.txt"), readFile(dkmtest::sourcePath("tests/data/partitions-sample.txt")));
        writeFile(dir_.file("trace.txt"), readFile(dkmtest::sourcePath("tests/data/blkparse-t-sample.txt")));
    }
    RunResult run(const std::vector<std::string>& args = manualArgs()) {
        return dkmtest::runProgram(args, dir_.path(), "test\n");
    }
    // A trace long enough that a throttled conversion (-cpu 10: 100 ms every
    // 20000 lines) runs for about two seconds.
    void writeLongTrace() {
        std::string trace;
        trace.reserve(size_t{400000} * 50);
        for (int i = 0; i < 400000; ++i)
            trace += "  8,0 0 " + std::to_string(i + 1) + " 1." + std::to_string(100000000 + i) + " 7 C R " +
                     std::to_string(8 * i) + " + 8 ( 1000) [0]\n";
        writeFile(dir_.file("trace.txt"), trace);
    }
    // What the folder holds besides the inputs and the log.
    std::vector<std::string> outputs() {
        std::vector<std::string> out;
        for (const std::string& name : dkmtest::listFolder(dir_.path()))
            if (name != "parts.txt" && name != "trace.txt" && name != "dkmp.log") out.push_back(name);
        return out;
    }
    TempDir dir_;
};

// A link at the profile's name or its account's is replaced by the new file;
// the link's target is left as it was.
TEST_F(UnsafeSurroundings, LinkAtAnOutputNameIsReplacedAndItsTargetKept) {
    const struct {
        const char* name;
        const char* begins;  // what the new file holds
    } rows[] = {
        {"run1.dt", "1, 1, 1083, 707070, 1084, 1, 2075, 3, \"test\""},
        {"run1.account", "# What the profile run1.dt leaves out"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* old : {"run1.dt", "run1.account", "victim"})
            (void)std::remove(dir_.file(old).c_str());
        writeFile(dir_.file("victim"), "someone else's file\n");
        ASSERT_EQ(0, symlink(dir_.file("victim").c_str(), dir_.file(row.name).c_str()));
        RunResult r = run();
        ASSERT_EQ(0, r.status) << r.out;
        EXPECT_EQ("someone else's file\n", readFile(dir_.file("victim")));
        struct stat st;
        ASSERT_EQ(0, lstat(dir_.file(row.name).c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0u, readFile(dir_.file(row.name)).find(row.begins));
        EXPECT_EQ((std::vector<std::string>{"run1.account", "run1.dt", "victim"}), outputs());
    }
}

TEST_F(UnsafeSurroundings, LogNameThatIsNotARegularFileIsLeftAlone) {
    struct Row {
        const char* plant;  // shell command that puts something at dkmp.log
        const char* message;
        const char* note;
    } rows[] = {
        {"echo kept > victim && ln -s victim dkmp.log",
         "dkmp.log is a symbolic link: not followed, this run keeps no diagnostic log\n", "link to a file"},
        {"ln -s missing dkmp.log",
         "dkmp.log is a symbolic link: not followed, this run keeps no diagnostic log\n",
         "dangling link: nothing created through it"},
        {"mkfifo dkmp.log", "dkmp.log is not a regular file: this run keeps no diagnostic log\n",
         "FIFO without a reader: no wait"},
        {"mkdir dkmp.log", "dkmp.log is not a regular file: this run keeps no diagnostic log\n", "folder"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir dir;
        ASSERT_EQ(0, dkmtest::runShell(row.plant, dir.path()).status);
        writeFile(dir.file("parts.txt"), readFile(dir_.file("parts.txt")));
        writeFile(dir.file("trace.txt"), readFile(dir_.file("trace.txt")));
        RunResult r = dkmtest::runProgram(manualArgs(), dir.path(), "test\n");
        EXPECT_EQ(0, r.status);
        EXPECT_TRUE(endsWith(r.out, kSuccessLine)) << r.out;
        EXPECT_EQ(row.message, r.err);
        EXPECT_FALSE(dkmtest::fileExists(dir.file("missing")));
        if (dkmtest::fileExists(dir.file("victim"))) {
            EXPECT_EQ("kept\n", readFile(dir.file("victim")));
        }
    }
}

// Ctrl+C in manual mode ends the program at once, as the other signals that
// end it do; an earlier profile of the same name is kept. SIGTERM and SIGHUP
// say so in one line, and what was logged until then is in the log.
TEST_F(UnsafeSurroundings, SignalDuringTheConversionLeavesNoProfile) {
    writeLongTrace();
    const struct {
        int signum;
        const char* line;  // what standard output ends with
    } rows[] = {
        {SIGINT, ""},
        {SIGTERM, "\nEnded by SIGTERM: the run stops here (a profile not complete by now is not kept)\n"},
        {SIGHUP, "\nEnded by SIGHUP: the run stops here (a profile not complete by now is not kept)\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.signum);
        writeFile(dir_.file("run1.dt"), kEarlier);
        std::remove(dir_.file("dkmp.log").c_str());
        dkmtest::Child child(manualArgs("10"), dir_.path(), "test\n");
        ASSERT_TRUE(child.waitForOutput("Processed...", 20000));
        child.sendSignal(row.signum);
        RunResult r = child.finish();
        EXPECT_EQ(128 + row.signum, r.status) << r.out;
        EXPECT_EQ(std::string::npos, r.out.find(kSuccessLine));
        EXPECT_TRUE(endsWith(r.out, row.line)) << r.out;
        EXPECT_NE(std::string::npos, readFile(dir_.file("dkmp.log")).find(" : Starting Profiler"))
            << "the log holds what was logged before the signal";
        EXPECT_EQ(kEarlier, readFile(dir_.file("run1.dt")));
        EXPECT_EQ(std::vector<std::string>{"run1.dt"}, outputs()) << "no temporary file left";
    }
}

// The last moment before the profile takes its name: Ctrl+C just as the
// complete profile is synced to the disk.
TEST_F(UnsafeSurroundings, CtrlCWhileTheProfileIsCompletedKeepsTheEarlierOne) {
    writeFile(dir_.file("run1.dt"), kEarlier);
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> env{
        "LD_PRELOAD=" + dkmtest::binaryPath("testlib/libsignal_at_fsync.so"),
        "DKM_SIGNAL_AT_FSYNC=" + std::to_string(SIGINT),
        std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
    dkmtest::Child child(manualArgs(), dir_.path(), "test\n", env);
    RunResult r = child.finish();
    EXPECT_EQ(128 + SIGINT, r.status) << r.out << r.err;
    EXPECT_EQ(kEarlier, readFile(dir_.file("run1.dt")));
    EXPECT_EQ(std::vector<std::string>{"run1.dt"}, outputs());
}

// A file size limit makes the record writes fail as a full disk would.
TEST_F(UnsafeSurroundings, FailedWriteLeavesNoProfileAndKeepsTheEarlierOne) {
    writeLongTrace();
    writeFile(dir_.file("run1.dt"), kEarlier);
    std::string command = "ulimit -f 64 && trap '' XFSZ && exec";
    for (const std::string& a : manualArgs()) command += " '" + a + "'";
    RunResult r = dkmtest::runShell(command, dir_.path(), "test\n");
    EXPECT_EQ(3, r.status);
    EXPECT_TRUE(endsWith(r.out, "ERROR:DKM.v1.1.020015 No disk space\n\n")) << r.out;
    EXPECT_EQ(kEarlier, readFile(dir_.file("run1.dt")));
    EXPECT_EQ(std::vector<std::string>{"run1.dt"}, outputs());
}

}  // namespace
