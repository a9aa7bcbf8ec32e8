// Automatic mode through the kernel's block trace events, as root, on real
// I/O: loop devices made for each test, `fio` and `dd` workloads whose I/Os
// are known, the real kernel and tracefs. blktrace is kept off the search
// path so that this capture path is taken whatever the kernel allows.
// Every test leaves tracefs and the mount table as it found them: no
// instance of a finished run, no mount added or removed, loop devices gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using dkmtest::Child;
using dkmtest::errorLine;
using dkmtest::kSuccessLine;
using dkmtest::readFile;
using dkmtest::RunResult;
using dkmtest::TempDir;

const char kPathLine[] =
    "Capturing through the kernel's block trace events (tracefs): blktrace is not installed\n";

// The pid of the stale instance one test plants: above the largest pid the
// kernel hands out (4194304), so it names no live run, and other tests
// running meanwhile do not take it for one of theirs left behind.
constexpr long kPlantedPid = 4194305;

// The tracefs, debugfs and securityfs mounts of this process's mount table.
std::multiset<std::string> traceMounts() {
    std::multiset<std::string> out;
    std::string table = readFile("/proc/self/mounts");
    for (size_t s = 0, e; (e = table.find('\n', s)) != std::string::npos; s = e + 1) {
        std::string line = table.substr(s, e - s);
        if (line.find(" tracefs ") != std::string::npos || line.find(" debugfs ") != std::string::npos ||
            line.find(" securityfs ") != std::string::npos)
            out.insert(line);
    }
    return out;
}

// Instances named by this program whose run has ended: left behind.
std::vector<std::string> leftInstances() {
    std::vector<std::string> left;
    std::string table = readFile("/proc/self/mounts");
    for (size_t s = 0, e; (e = table.find('\n', s)) != std::string::npos; s = e + 1) {
        char where[512], type[64];
        if (std::sscanf(table.substr(s, e - s).c_str(), "%*s %511s %63s", where, type) != 2 ||
            std::strcmp(type, "tracefs") != 0)
            continue;
        for (const auto& name : dkmtest::listFolder(std::string(where) + "/instances")) {
            if (name.rfind("ZelvoProfiler.", 0) != 0) continue;
            long pid = std::atol(name.c_str() + 14);
            if (pid > 0 && pid < kPlantedPid && kill(static_cast<pid_t>(pid), 0) != 0)
                left.push_back(std::string(where) + "/" + name);
        }
    }
    return left;
}

struct Record {
    unsigned long long lba = 0;
    unsigned blocks = 0;
    char direction = '?';
    std::string device;
    unsigned long long serviceUs = 0;
};

// The record lines of a profile of `devices` devices.
std::vector<Record> records(const std::string& profile, int devices) {
    std::vector<Record> out;
    for (const std::string& line : dkmtest::profileRecordLines(profile, devices)) {
        Record r;
        char dir = 0, dev[64] = {0};
        unsigned long long start = 0;
        int devId = 0, pid = 0;
        if (std::sscanf(line.c_str(), "%llu, %u, \"%c\", \"%63[^\"]\", %d, %d, \"NULL\", %llu,%llu", &r.lba,
                        &r.blocks, &dir, dev, &devId, &pid, &start, &r.serviceUs) == 8) {
            r.direction = dir;
            r.device = dev;
            out.push_back(r);
        }
    }
    return out;
}

struct LatencySums {
    double hostUs = 0, diskUs = 0, ios = 0;
};

// The sums over a profile's latency lines (host side, disk side, I/O count first).
LatencySums latencySums(const std::string& profile) {
    LatencySums sums;
    for (const std::string& line : dkmtest::profileLatencyLines(profile)) {
        double host = 0, disk = 0, ios = 0;
        if (std::sscanf(line.c_str(), "%lf, %lf, %lf", &host, &disk, &ios) == 3) {
            sums.hostUs += host;
            sums.diskUs += disk;
            sums.ios += ios;
        }
    }
    return sums;
}

// A number in fio's JSON output: after `key` in the first section named
// `inner` after the section named `outer`.
double fioValue(const std::string& json, const std::string& outer, const std::string& inner,
                const std::string& key) {
    size_t at = json.find("\"" + outer + "\" : {");
    if (at != std::string::npos && !inner.empty()) at = json.find("\"" + inner + "\" : {", at);
    if (at == std::string::npos) return -1;
    at = json.find("\"" + key + "\" : ", at);
    return at == std::string::npos ? -1 : std::atof(json.c_str() + at + key.size() + 5);
}

struct FioResult {
    long reads = -1, writes = -1;
    double clatUs = 0;  // mean completion latency over both directions
};

FioResult parseFio(const std::string& json) {
    FioResult f;
    f.reads = static_cast<long>(fioValue(json, "read", "", "total_ios"));
    f.writes = static_cast<long>(fioValue(json, "write", "", "total_ios"));
    double r = fioValue(json, "read", "clat_ns", "mean"), w = fioValue(json, "write", "clat_ns", "mean");
    long n = f.reads + f.writes;
    if (n > 0)
        f.clatUs = (r * static_cast<double>(f.reads) + w * static_cast<double>(f.writes)) /
                   static_cast<double>(n) / 1000.0;
    return f;
}

class TracefsCapture : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "automatic mode needs root";
        if (dkmtest::runShell("command -v losetup && command -v fio", "").status != 0)
            GTEST_SKIP() << "losetup or fio missing";
        mountsBefore_ = traceMounts();
    }
    void TearDown() override {
        for (const auto& dev : loops_) {
            (void)dkmtest::runShell("echo 0 > /sys/class/block/" + dev.substr(5) + "/trace/enable", "");
            (void)dkmtest::runShell("losetup -d " + dev, "");
        }
        if (IsSkipped()) return;
        EXPECT_EQ(mountsBefore_, traceMounts()) << "tracefs and debugfs mounted as before";
        EXPECT_EQ(std::vector<std::string>{}, leftInstances()) << "no instance outlives its run";
        EXPECT_EQ("", dkmtest::runShell("ls | grep -e blktrace -e partial || true", dir_.path()).out);
    }
    // Attaches a fresh loop device of `size`; returns its path.
    std::string attachLoop(const std::string& size = "64M") {
        std::string image = dir_.file("img" + std::to_string(loops_.size()));
        RunResult r =
            dkmtest::runShell("truncate -s " + size + " " + image + " && losetup -f --show " + image, "");
        std::string dev = r.out.substr(0, r.out.find('\n'));
        if (r.status != 0 || dev.compare(0, 5, "/dev/") != 0) return "";
        loops_.push_back(dev);
        return dev;
    }
    std::vector<std::string> argv(const std::string& devs, const std::string& sizes,
                                  const std::string& extra) {
        std::vector<std::string> a{DKM_EXE_PATH, "-D", devs, "-CFG", "das", "-SZ", sizes};
        std::string words = extra + " -O run";
        for (size_t pos = 0; (pos = words.find_first_not_of(' ', pos)) != std::string::npos;) {
            size_t end = words.find(' ', pos);
            a.push_back(words.substr(pos, end - pos));
            pos = end;
        }
        return a;
    }
    // The search path without blktrace (it lives in /usr/sbin).
    std::vector<std::string> env() const { return {"PATH=/usr/bin:/bin"}; }
    // Runs fio on dev: `ios` I/Os of 4 KiB, reads and writes mixed, direct.
    FioResult fio(const std::string& dev, int ios, const std::string& extra = "") {
        RunResult r = dkmtest::runShell("fio --name=t --filename=" + dev +
                                            " --rw=randrw --rwmixread=50 --bs=4k --direct=1 --ioengine=psync"
                                            " --size=32M --number_ios=" +
                                            std::to_string(ios) + " --output-format=json " + extra,
                                        dir_.path());
        EXPECT_EQ(0, r.status) << r.err;
        return parseFio(r.out);
    }
    std::string profile() const { return readFile(dir_.file("run.dt")); }

    TempDir dir_;
    std::vector<std::string> loops_;
    std::multiset<std::string> mountsBefore_;
};

// The acceptance run: fio writes and reads 4 KiB direct I/O while a timed
// capture runs; the profile holds exactly those I/Os.
TEST_F(TracefsCapture, ProfileHoldsExactlyTheIosFioIssued) {
    const std::string dev = attachLoop();
    ASSERT_FALSE(dev.empty());
    Child child(argv(dev, "1", "-W 6"), dir_.path(), "fio run\n", env());
    ASSERT_TRUE(child.waitForOutput("Press Ctrl+C to stop tracing\n", 20000));
    const FioResult issued = fio(dev, 3000);
    RunResult r = child.finish();
    ASSERT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(kPathLine)) << r.out;
    EXPECT_EQ(kSuccessLine, r.out.substr(r.out.size() - std::strlen(kSuccessLine)));

    const std::vector<Record> got = records(profile(), 1);
    long reads = 0, writes = 0;
    double serviceSum = 0;
    for (const Record& rec : got) {
        reads += rec.direction == 'R';
        writes += rec.direction == 'W';
        EXPECT_EQ(8u, rec.blocks);
        EXPECT_LE(rec.lba + rec.blocks, 32ull * 2048) << "inside fio's 32 MiB region";
        EXPECT_EQ(dev.substr(5), rec.device);
        serviceSum += static_cast<double>(rec.serviceUs);
    }
    EXPECT_EQ(issued.reads, reads);
    EXPECT_EQ(issued.writes, writes);
    ASSERT_FALSE(got.empty());
    // The disk side (issue to completion) is the larger part of fio's
    // completion latency; the rest is fio's and the kernel's own path.
    // Measured here: 0.49 to 0.64 of fio's mean; the bounds leave room for a
    // slower or busier machine.
    const double serviceMean = serviceSum / static_cast<double>(got.size());
    EXPECT_GT(serviceMean, issued.clatUs * 0.2) << "fio clat " << issued.clatUs << " µs";
    EXPECT_LT(serviceMean, issued.clatUs * 1.5) << "fio clat " << issued.clatUs << " µs";
    // The latency lines: host side (request to issue) and disk side, summed
    // per second with their I/O count. Both sides together stay within fio's
    // completion latency, as the disk side alone does above.
    const LatencySums sums = latencySums(profile());
    ASSERT_EQ(static_cast<double>(got.size()), sums.ios);
    EXPECT_LT((sums.hostUs + sums.diskUs) / sums.ios, issued.clatUs * 1.5);
    EXPECT_GT(sums.diskUs / sums.ios, issued.clatUs * 0.2);
}

// A capture whose profile would fill its file system (a 64 MiB tmpfs, 16 MiB
// kept free; less room in a sanitized build) ends where the reserve is left: one warning, a complete and
// valid profile of what came before, no event lost, and the file system,
// sampled every few milliseconds meanwhile, never below the reserve.
TEST_F(TracefsCapture, ACaptureEndsWhereTheReserveOfFreeSpaceIsLeft) {
    const std::string dev = attachLoop();
    ASSERT_FALSE(dev.empty());
    // A sanitized build converts a few times slower: fio is paced so that no
    // event is lost, and less room is left above the reserve to fill.
#if defined(__SANITIZE_THREAD__)
    const char *size = "20M", *pace = " --rate_iops=2000";
#elif defined(__SANITIZE_ADDRESS__)
    const char *size = "24M", *pace = " --rate_iops=20000";
#else
    const char *size = "64M", *pace = "";
#endif
    const std::string small = dir_.file("small");
    ASSERT_EQ(
        0, dkmtest::runShell("mkdir " + small + " && mount -t tmpfs -o size=" + size + " tmpfs " + small, "")
               .status);
    struct Unmount {
        std::string path;
        ~Unmount() { (void)umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    std::vector<std::string> args = argv(dev, "1", "-W 60");
    args.back() = "small/run";
    std::vector<std::string> e = env();
    e.push_back("ZELVO_MIN_FREE_MB=16");
    Child child(args, dir_.path(), "reserve\n", e);
    ASSERT_TRUE(child.waitForOutput("Press Ctrl+C to stop tracing\n", 20000));
    ASSERT_EQ(0, dkmtest::runShell("fio --name=t --filename=" + dev +
                                       " --rw=randread --bs=4k --direct=1 --ioengine=libaio --iodepth=32"
                                       " --size=32M --time_based --runtime=50 --output-format=json" +
                                       pace + " --output=fio.json >/dev/null 2>&1 & echo $! > fio.pid",
                                   dir_.path())
                     .status);
    dkmtest::LeastFreeSpace leastFree(small);
    const time_t started = time(nullptr);
    RunResult r = child.finish();
    const unsigned long long least = leastFree.stop();
    (void)dkmtest::runShell(
        "kill -INT $(cat fio.pid); while kill -0 $(cat fio.pid) 2>/dev/null; do sleep 0.1; done",
        dir_.path());
    ASSERT_EQ(0, r.status) << r.out;
    EXPECT_LT(time(nullptr) - started, 50) << "ended by the reserve, not by the run time";
    EXPECT_NE(std::string::npos, r.out.find("Free space on the profile's file system (small): ")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\nWarning: the capture ends at ")) << r.out;
    EXPECT_EQ(kSuccessLine, r.out.substr(r.out.size() - std::strlen(kSuccessLine))) << r.out;
    EXPECT_GE(least, 16ull << 20) << "the reserve kept";
    const std::string account = readFile(dir_.file("small/run.account"));
    EXPECT_NE(std::string::npos, account.find("\ncomplete=yes\n")) << account;
    RunResult check =
        dkmtest::runProgram({dkmtest::binaryPath("zelvo-inspect"), "check", "small/run.dt"}, dir_.path());
    EXPECT_EQ(0, check.status) << check.out << check.err;
    const size_t got = records(readFile(dir_.file("small/run.dt")), 1).size();
    const long reads = static_cast<long>(fioValue(readFile(dir_.file("fio.json")), "read", "", "total_ios"));
    EXPECT_GT(got, 10000u);
    EXPECT_LT(static_cast<long>(got), reads) << "fio went on after the capture ended";
}

// Two devices at queue depth 32, at every throttle level: the kernel's
// buffers are read as fast as they fill (the level only lowers the
// program's priority), so no event is lost and the profile holds every read
// fio made, none timed longer than fio's own largest latency.
TEST_F(TracefsCapture, TwoBusyDevicesLoseNoEventAtAnyThrottleLevel) {
    // fio reads every block of its region once before it reads one again, so
    // on a large region two requests of one sector are almost never in
    // flight at once (which the pairing by sector cannot tell apart).
    const std::string a = attachLoop("1G"), b = attachLoop("1G");
    ASSERT_FALSE(a.empty() || b.empty());
    std::string both = a;
    both += ":" + b;
    std::string fio = "fio --rw=randread --bs=4k --direct=1 --ioengine=libaio --iodepth=32 --size=1G";
    // A sanitized build converts several times slower (ThreadSanitizer's
    // ten times), and the buffers are read by the converting thread, whose
    // priority the level lowers: at full rate, on a host busy with other
    // tests, it falls behind. (Options before the first job are every job's.)
#if defined(__SANITIZE_THREAD__)
    fio += " --rate_iops=2000";
#elif defined(__SANITIZE_ADDRESS__)
    fio += " --rate_iops=20000";
#endif
    fio += " --time_based --runtime=3 --group_reporting --output-format=json --name=a --filename=" + a;
    fio += " --name=b --filename=" + b;
    for (const char* level : {"0", "5", "10"}) {
        SCOPED_TRACE(std::string("-cpu ") + level);
        std::vector<std::string> args = argv(both, "1:1", "-W 6");
        args.insert(args.end(), {"-cpu", level});
        Child child(args, dir_.path(), "two devices\n", env());
        ASSERT_TRUE(child.waitForOutput("Press Ctrl+C to stop tracing\n", 20000));
        RunResult load = dkmtest::runShell(fio, dir_.path());
        ASSERT_EQ(0, load.status) << load.err;
        RunResult r = child.finish();
        ASSERT_EQ(0, r.status) << r.out;
        EXPECT_EQ(std::string::npos, r.out.find("Warning:")) << r.out;
        EXPECT_NE(std::string::npos, readFile(dir_.file("run.account")).find("\nevents_lost=0\n"));
        const std::vector<Record> got = records(profile(), 2);
        EXPECT_EQ(static_cast<long>(fioValue(load.out, "read", "", "total_ios")),
                  static_cast<long>(got.size()));
        unsigned long long longest = 0;
        for (const Record& rec : got) longest = std::max(longest, rec.serviceUs);
        EXPECT_LE(static_cast<double>(longest), fioValue(load.out, "read", "lat_ns", "max") / 1000.0);
    }
}

// Buffers far too small for the workload lose events. The loss is counted
// and travels with the profile (its account, which `check` reads), and it
// never corrupts: the requests in flight at a lost page are forgotten, so no
// completion is timed from an issue before the loss, and no service time
// exceeds fio's own largest latency.
TEST_F(TracefsCapture, ALossIsCountedAndNeverPairsACompletionWithAStaleIssue) {
    const std::string dev = attachLoop();
    ASSERT_FALSE(dev.empty());
    std::vector<std::string> small = env();
    small.push_back("ZELVO_TRACE_BUFFER_KB=4");
    Child child(argv(dev, "1", "-W 6"), dir_.path(), "provoked loss\n", small);
    ASSERT_TRUE(child.waitForOutput("Press Ctrl+C to stop tracing\n", 20000));
    RunResult load =
        dkmtest::runShell("fio --name=t --filename=" + dev +
                              " --rw=randread --bs=4k --direct=1 --ioengine=libaio --iodepth=32"
                              " --numjobs=2 --group_reporting --size=32M --time_based --runtime=2"
                              " --output-format=json",
                          dir_.path());
    ASSERT_EQ(0, load.status) << load.err;
    RunResult r = child.finish();
    ASSERT_EQ(0, r.status) << r.out;
    const std::string account = readFile(dir_.file("run.account"));
    if (account.find("\nevents_lost=0\n") != std::string::npos)
        GTEST_SKIP() << "no event lost even with 4 KiB buffers: this host does not provoke a loss";
    EXPECT_NE(std::string::npos, r.out.find("Warning: the capture lost ")) << r.out;
    for (const char* line : {"\nsource=tracefs\n", "\ncomplete=no\n"})
        EXPECT_NE(std::string::npos, account.find(line)) << line << " in\n" << account;
    EXPECT_NE(std::string::npos, account.find("\nkernel=" + dkmtest::runShell("uname -r", "").out))
        << account;
    RunResult check =
        dkmtest::runProgram({dkmtest::binaryPath("zelvo-inspect"), "check", "run.dt"}, dir_.path());
    EXPECT_EQ(3, check.status) << check.out << check.err;
    EXPECT_NE(std::string::npos, check.out.find("\nincomplete profile: ")) << check.out;

    const double largestUs = fioValue(load.out, "read", "lat_ns", "max") / 1000.0;
    const long reads = static_cast<long>(fioValue(load.out, "read", "", "total_ios"));
    ASSERT_GT(largestUs, 0);
    const std::vector<Record> got = records(profile(), 1);
    EXPECT_LT(static_cast<long>(got.size()), reads) << "events were lost";
    unsigned long long longest = 0;
    for (const Record& rec : got) longest = std::max(longest, rec.serviceUs);
    EXPECT_LE(static_cast<double>(longest), largestUs) << "a service time longer than any I/O fio saw";
}

// Two partitions of one disk: blktrace would refuse the second, so the
// capture goes through the trace events (saying why when blktrace is
// there). fio on the first partition, dd at a known offset on the second:
// each partition's records are its own, their LBAs counted from its start.
TEST_F(TracefsCapture, TwoPartitionsOfOneDiskKeepTheirOwnRecordsAndLbas) {
    if (dkmtest::runShell("command -v sfdisk", "").status != 0) GTEST_SKIP() << "sfdisk missing";
    // Two partitions of 16 MiB (32768 sectors), at sectors 2048 and 34816.
    const unsigned long long kPartSectors = 32768;
    const std::string image = dir_.file("disk");
    RunResult r =
        dkmtest::runShell("truncate -s 64M " + image + " && printf '2048,32768\\n34816,32768\\n' | " +
                              "sfdisk -q " + image + " && losetup -f --show -P " + image,
                          "");
    const std::string disk = r.out.substr(0, r.out.find('\n'));
    ASSERT_TRUE(r.status == 0 && disk.compare(0, 5, "/dev/") == 0) << r.out << r.err;
    loops_.push_back(disk);
    const std::string p1 = disk + "p1", p2 = disk + "p2";
    for (int waited = 0; !(dkmtest::fileExists(p1) && dkmtest::fileExists(p2)) && waited < 2000; waited += 50)
        usleep(50000);
    if (!dkmtest::fileExists(p1) || !dkmtest::fileExists(p2))
        GTEST_SKIP() << "this kernel makes no partitions on a loop device (losetup -P gave no " << p1 << ")";
    const bool blktrace =
        dkmtest::runShell("PATH=/usr/sbin:/usr/bin:/sbin:/bin command -v blktrace", "").status == 0;
    Child child(argv(p1 + ":" + p2, "1:1", "-W 5"), dir_.path(), "partitions\n",
                {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
    ASSERT_TRUE(child.waitForOutput("Press Ctrl+C to stop tracing\n", 20000));
    const FioResult issued = fio(p1, 400, "--size=8M");
    ASSERT_EQ(0, dkmtest::runShell(
                     "dd if=/dev/zero of=" + p2 + " bs=64k count=20 seek=16 oflag=direct 2>/dev/null", "")
                     .status);
    r = child.finish();
    ASSERT_EQ(0, r.status) << r.out;
    const std::string why = blktrace ? "blktrace cannot trace two partitions of one disk (" + p1.substr(5) +
                                           ", " + p2.substr(5) + ")"
                                     : "blktrace is not installed";
    EXPECT_NE(std::string::npos, r.out.find("(tracefs): " + why + "\n")) << r.out;

    std::map<std::string, long> perDevice;
    std::set<unsigned long long> ddLbas;
    for (const Record& rec : records(profile(), 2)) {
        ++perDevice[rec.device];
        EXPECT_LE(rec.lba + rec.blocks, kPartSectors) << rec.device << " within its own partition";
        if (rec.device == p1.substr(5)) {
            EXPECT_LE(rec.lba + rec.blocks, 8ull * 2048) << "fio's 8 MiB";
        } else {
            ddLbas.insert(rec.lba);
        }
    }
    EXPECT_EQ(issued.reads + issued.writes, perDevice[p1.substr(5)]);
    EXPECT_EQ(20, perDevice[p2.substr(5)]);
    std::set<unsigned long long> expected;
    for (unsigned long long i = 0; i < 20; ++i)
        expected.insert(2048 + 128 * i);  // from 1 MiB on, 64 KiB each
    EXPECT_EQ(expected, ddLbas);
}

// With blktrace installed it captures first; where the kernel refuses it
// (lockdown) before it has recorded anything, the capture goes on through
// the trace events, says why, and leaves no capture file.
TEST_F(TracefsCapture, ARefusedBlktraceHandsOverToTheTraceEvents) {
    if (dkmtest::runShell("PATH=/usr/sbin:/usr/bin:/sbin:/bin command -v blktrace", "").status != 0)
        GTEST_SKIP() << "blktrace missing";
    const std::string dev = attachLoop();
    ASSERT_FALSE(dev.empty());
    Child child(argv(dev, "1", "-W 4"), dir_.path(), "refused\n", {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
    ASSERT_TRUE(child.waitForOutput("Press Ctrl+C to stop tracing\n", 20000));
    if (!child.waitForOutput("blktrace cannot read trace data here (", 3000)) {
        (void)child.finish();
        (void)dkmtest::runShell("rm -rf *.capture.*", dir_.path());
        GTEST_SKIP() << "this kernel lets blktrace capture";
    }
    const FioResult issued = fio(dev, 500);
    RunResult r = child.finish();
    ASSERT_EQ(0, r.status) << r.out;
    EXPECT_EQ(static_cast<size_t>(issued.reads + issued.writes), records(profile(), 1).size());
    // The cause as the kernel states it, read from securityfs (mounted in a
    // namespace of the run's own where the host has not mounted it).
    const std::string lockdown = dkmtest::runShell(
                                     "unshare -m --propagation private sh -c 'mount -t securityfs securityfs "
                                     "/sys/kernel/security 2>/dev/null; cat /sys/kernel/security/lockdown'",
                                     "")
                                     .out;
    const size_t open = lockdown.find('['), close = lockdown.find(']');
    if (open != std::string::npos && close > open) {
        EXPECT_NE(std::string::npos, r.out.find("blktrace cannot read trace data here (kernel lockdown: " +
                                                lockdown.substr(open + 1, close - open - 1) + ")"))
            << r.out;
    }
}

// Two devices with I/O (fio on one, dd on the other) and one without: each
// device's records are its own, the quiet one has none.
TEST_F(TracefsCapture, TwoBusyDevicesAndAQuietOne) {
    const std::string a = attachLoop(), b = attachLoop(), quiet = attachLoop("8M");
    ASSERT_FALSE(a.empty() || b.empty() || quiet.empty());
    Child child(argv(a + ":" + b + ":" + quiet, "1:1:1", "-W 5"), dir_.path(), "three\n", env());
    ASSERT_TRUE(child.waitForOutput("Press Ctrl+C to stop tracing\n", 20000));
    const FioResult issued = fio(a, 600);
    ASSERT_EQ(0,
              dkmtest::runShell("dd if=/dev/zero of=" + b + " bs=64k count=40 oflag=direct 2>/dev/null", "")
                  .status);
    RunResult r = child.finish();
    ASSERT_EQ(0, r.status) << r.out;
    std::map<std::string, long> perDevice;
    std::map<std::string, std::set<unsigned>> sizes;
    for (const Record& rec : records(profile(), 3)) {
        ++perDevice[rec.device];
        sizes[rec.device].insert(rec.blocks);
    }
    EXPECT_EQ(issued.reads + issued.writes, perDevice[a.substr(5)]);
    EXPECT_EQ(40, perDevice[b.substr(5)]);
    EXPECT_EQ(std::set<unsigned>{128}, sizes[b.substr(5)]) << "dd's 64 KiB writes";
    EXPECT_EQ(0u, perDevice.count(quiet.substr(5)));
}

TEST_F(TracefsCapture, CtrlCEndsAnOpenEndedCaptureWithEveryIo) {
    const std::string dev = attachLoop();
    ASSERT_FALSE(dev.empty());
    Child child(argv(dev, "1", ""), dir_.path(), "until Ctrl+C\n", env());
    ASSERT_TRUE(child.waitForOutput("\nPress Ctrl+C to stop the tracing \n", 20000));
    const FioResult issued = fio(dev, 1000);
    const time_t sent = std::time(nullptr);
    child.interrupt();
    RunResult r = child.finish();
    EXPECT_LE(std::time(nullptr) - sent, 3) << "the profile follows the end of the capture at once";
    ASSERT_EQ(0, r.status) << r.out;
    EXPECT_EQ(kSuccessLine, r.out.substr(r.out.size() - std::strlen(kSuccessLine)));
    EXPECT_EQ(static_cast<size_t>(issued.reads + issued.writes), records(profile(), 1).size());
}

// The profile cannot be written (its file system fills up): the run fails
// with the writer's error, and the capture is taken down all the same.
TEST_F(TracefsCapture, AFailedWriteEndsTheCaptureCleanly) {
    const std::string dev = attachLoop();
    ASSERT_FALSE(dev.empty());
    const std::string small = dir_.file("small");
    ASSERT_EQ(
        0, dkmtest::runShell("mkdir " + small + " && mount -t tmpfs -o size=16k tmpfs " + small, "").status);
    std::vector<std::string> args = argv(dev, "1", "-W 4");
    args.back() = "small/run";
    Child child(args, dir_.path(), "full\n", env());
    const bool started = child.waitForOutput("Press Ctrl+C to stop tracing\n", 20000);
    if (started) (void)fio(dev, 3000);
    RunResult r = child.finish();
    (void)dkmtest::runShell("umount " + small, "");
    ASSERT_TRUE(started) << r.out;
    EXPECT_EQ(3, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(errorLine(15, "No disk space\n"))) << r.out;
}

TEST_F(TracefsCapture, CtrlCDuringTheStartDelayAbortsBeforeTracefs) {
    const std::string dev = attachLoop("8M");
    ASSERT_FALSE(dev.empty());
    Child child(argv(dev, "1", "-S 1"), dir_.path(), "delayed\n", env());
    ASSERT_TRUE(child.waitForOutput("Press Ctrl+C to abort the  operation\n", 20000));
    child.interrupt();
    RunResult r = child.finish();
    EXPECT_EQ(3, r.status);
    EXPECT_EQ(std::string::npos, r.out.find(kPathLine));
    EXPECT_NE(std::string::npos, r.out.find(errorLine(26, "Profiler Aborted\n")));
}

// SIGTERM or SIGHUP during the capture ends the program at once; its
// handler ends the reading process and removes the instance (and what it
// mounted) first, and no partial profile stays.
TEST_F(TracefsCapture, SigtermOrSighupDuringTheCaptureLeavesNothing) {
    const std::string dev = attachLoop("8M");
    ASSERT_FALSE(dev.empty());
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        Child child(argv(dev, "1", ""), dir_.path(), "terminated\n", env());
        ASSERT_TRUE(child.waitForOutput("\nPress Ctrl+C to stop the tracing \n", 20000));
        child.sendSignal(sig);
        RunResult r = child.finish();
        EXPECT_EQ(128 + sig, r.status) << r.out;
        EXPECT_NE(std::string::npos,
                  r.out.find(std::string("\nEnded by ") + (sig == SIGTERM ? "SIGTERM" : "SIGHUP")))
            << r.out;
        EXPECT_FALSE(dkmtest::fileExists(dir_.file("run.dt")));
        EXPECT_EQ(std::vector<std::string>{}, leftInstances()) << "the handler removed the instance";
    }
}

// A run killed outright (kill -9) leaves no tracing behind: its guard
// removes the instance, and with it the instance's events, within a second.
// The profile's temporary file stays until the next run of that name.
TEST_F(TracefsCapture, ARunKilledOutrightLeavesNoTracingBehind) {
    const std::string dev = attachLoop("8M");
    ASSERT_FALSE(dev.empty());
    Child child(argv(dev, "1", ""), dir_.path(), "killed\n", env());
    ASSERT_TRUE(child.waitForOutput("\nPress Ctrl+C to stop the tracing \n", 20000));
    const std::string own = "/ZelvoProfiler." + std::to_string(child.pid());
    ASSERT_EQ(0, kill(child.pid(), SIGKILL));
    RunResult r = child.finish();
    EXPECT_EQ(128 + SIGKILL, r.status) << r.out;
    // Its own instance: runs of other tests meanwhile end on their own time.
    const auto killedRunsLeft = [&own] {
        std::vector<std::string> left = leftInstances();
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [&own](const std::string& path) {
                                      return path.size() < own.size() ||
                                             path.compare(path.size() - own.size(), own.size(), own) != 0;
                                  }),
                   left.end());
        return left;
    };
    // A sanitized build's process takes longer to end (its shadow memory
    // goes first), and the guard hears of the end only then.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int kWithinMs = 5000;
#else
    constexpr int kWithinMs = 1000;
#endif
    std::vector<std::string> left = killedRunsLeft();
    for (int waited = 0; !left.empty() && waited < kWithinMs; waited += 20) {
        usleep(20000);
        left = killedRunsLeft();
    }
    EXPECT_EQ(std::vector<std::string>{}, left) << "within " << kWithinMs << " ms of the kill";
    (void)dkmtest::runShell("rm -f ./*.partial*", dir_.path());
}

// A listed device that cannot be captured is named, with the reason, before
// the error line.
TEST_F(TracefsCapture, ADeviceThatCannotBeCapturedIsNamedWithTheReason) {
    const struct {
        const char* path;
        const char* line;
    } rows[] = {
        {"/dev/zelvonone", "Cannot capture /dev/zelvonone: No such file or directory\n"},
        {"/dev/null", "Cannot capture /dev/null: not a block device\n"},
    };
    for (const auto& row : rows) {
        RunResult r = dkmtest::runProgram(argv(row.path, "1", "-W 1"), dir_.path(), "x\n", env());
        EXPECT_EQ(3, r.status) << r.out;
        EXPECT_NE(std::string::npos, r.out.find(row.line + errorLine(1, "Invalid device list\n"))) << r.out;
    }
}

// Another capture of the device refuses this one: the kernel's block tracer
// switched on through sysfs, or another run of this program.
TEST_F(TracefsCapture, ABusyDeviceIsRefused) {
    const std::string dev = attachLoop("8M");
    ASSERT_FALSE(dev.empty());
    const std::string name = dev.substr(5);
    const std::string busy =
        "Another active blktrace on " + name + "  \n" + errorLine(27, "Restart the tool \n");
    ASSERT_EQ(0, dkmtest::runShell("echo 1 > /sys/class/block/" + name + "/trace/enable", "").status);
    RunResult r = dkmtest::runProgram(argv(dev, "1", "-W 1"), dir_.path(), "busy\n", env());
    EXPECT_EQ(3, r.status);
    EXPECT_NE(std::string::npos, r.out.find(name + " is captured by the kernel's block tracer\n" + busy))
        << r.out;
    ASSERT_EQ(0, dkmtest::runShell("echo 0 > /sys/class/block/" + name + "/trace/enable", "").status);

    Child first(argv(dev, "1", ""), dir_.path(), "first\n", env());
    ASSERT_TRUE(first.waitForOutput("\nPress Ctrl+C to stop the tracing \n", 20000));
    TempDir other;
    r = dkmtest::runProgram(argv(dev, "1", "-W 1"), other.path(), "second\n", env());
    EXPECT_EQ(3, r.status);
    const std::string byFirst =
        name + " is captured by another run of this program (pid " + std::to_string(first.pid()) + ")\n";
    EXPECT_NE(std::string::npos, r.out.find(byFirst + busy)) << r.out;
    first.interrupt();
    RunResult firstResult = first.finish();
    EXPECT_NE(std::string::npos, firstResult.out.find(errorLine(23, "Check if IO is happening on device\n")));
}

// An instance of a run that was killed outright goes with the next run.
TEST_F(TracefsCapture, AStaleInstanceOfADeadRunIsRemoved) {
    const std::string dev = attachLoop("8M");
    ASSERT_FALSE(dev.empty());
    std::string root;
    for (const auto& m : traceMounts())
        if (m.find(" tracefs ") != std::string::npos)
            root = m.substr(m.find(' ') + 1, m.find(" tracefs ") - m.find(' ') - 1);
    if (root.empty()) GTEST_SKIP() << "no tracefs mounted to plant an instance in";
    const std::string stale = root + "/instances/ZelvoProfiler." + std::to_string(kPlantedPid);
    ASSERT_EQ(0, dkmtest::runShell("mkdir " + stale, "").status);
    RunResult r = dkmtest::runProgram(argv(dev, "1", "-W 1"), dir_.path(), "stale\n", env());
    EXPECT_FALSE(dkmtest::fileExists(stale)) << r.out;
    if (dkmtest::fileExists(stale)) (void)dkmtest::runShell("rmdir " + stale, "");
}

// Where no tracefs is mounted the run mounts one and unmounts it again: in a
// private mount namespace whose tracefs mounts are taken away first.
TEST_F(TracefsCapture, MountsTracefsWhereNoneIsAndUnmountsIt) {
    if (dkmtest::runShell("command -v unshare", "").status != 0) GTEST_SKIP() << "unshare missing";
    // A chroot whose root is no mount point (as package builders make them)
    // cannot have a private mount namespace.
    const RunResult probe = dkmtest::runShell("unshare -m --propagation private true", "");
    if (probe.status != 0) GTEST_SKIP() << "no private mount namespace here: " << probe.err;
    const std::string dev = attachLoop("8M");
    ASSERT_FALSE(dev.empty());
    dkmtest::writeFile(dir_.file("private.sh"),
                       "for m in $(awk '$3 == \"tracefs\" {print $2}' /proc/mounts | sort -r); do\n"
                       "  umount \"$m\" || exit 9\n"
                       "done\n"
                       "echo x | PATH=/usr/bin:/bin \"$@\"\n"
                       "echo status=$?\n"
                       "echo tracefs=$(awk '$3 == \"tracefs\"' /proc/mounts | wc -l)\n");
    std::string command = "unshare -m --propagation private sh private.sh";
    for (const auto& a : argv(dev, "1", "-W 1")) command += " " + a;
    RunResult r = dkmtest::runShell(command, dir_.path());
    EXPECT_NE(std::string::npos, r.out.find(kPathLine)) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("status=3\ntracefs=0\n")) << r.out << r.err;
}

}  // namespace
