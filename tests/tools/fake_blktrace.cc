// Stand-in for the kernel block tracer `blktrace`, put first on PATH by the
// automatic-mode tests: the real tracer cannot read trace data on a machine
// with kernel lockdown, while the profiler only needs its command line, its
// exit status, its reaction to Ctrl+C and the capture files it leaves.
//
// Command line (as the profiler runs it through the shell):
//   blktrace -d <dev> [<dev> ...] [-D <folder>] [-w <seconds>]     (also -d
//   before every device, --dev=<dev>, --output-dir=<folder>,
//   --stopwatch=<seconds>); -V / -v print a version line. The capture files
//   go into <folder> (default: the current folder).
//   Without arguments: a usage text on stderr and exit 1, like the real tool.
//   A device path that stat() cannot read gives "Invalid path <dev> specified:
//   <errno>/<text>" and exit 1; one that is not a block device gives exit 1.
//
// The device name is the path without "/dev/" (the last path component for
// other paths); the files are <name>.blktrace.0 and <name>.blktrace.1 (both
// always created) and the record device numbers come from stat()'s st_rdev.
//
// Capture: with -w it ends after that many seconds or at the first SIGINT or
// SIGTERM, whichever comes first; without -w only those signals end it; then
// it exits 0. The capture files for every device are written into their
// folder before the wait begins (their content does not depend on how long
// the capture runs): when Ctrl+C reaches the process group, the /bin/sh (dash)
// that runs the tracer for system() dies of SIGINT at once without waiting for
// it, so the caller may run blkparse while the tracer is still ending; files
// that are complete before the ready file appears cannot race with that.
//
// Completed I/Os written, the same for every run: with n devices (k = 0 ...
// n-1 in command-line order) and N I/Os per device (FAKE_BLKTRACE_IOS), I/O i
// (0 ... N-1) of device k is
//   Q at T = 10 ms * (i * n + k)   (relative to the first Q, which is at 0)
//   G at T + 1 µs, I at T + 3 µs, D at T + 6 µs, C at T + 6 µs + S
//   S = (1 + i % 3) ms                  C elapsed S; D elapsed 3000 ns; I elapsed 2000 ns
//   direction: R for even i, W for odd i (no other RWBS flag)
//   start sector 2048 + 128 * i; size (1 + i % 4) * 8 sectors (4 KiB ... 16 KiB)
//   CPU (i / 2) % 2 for all five records; pid 4000 + k
// No I/O overlaps another, so `blkparse -t` prints them in that order, each
// C line at T + 6 µs + S seconds. Converted, I/O i of device k gives start time
// 10 * (i * n + k) ms (C time in ms, truncated, minus S in whole ms), service
// time (1 + i % 3) * 1000 µs, CPU-side latency 5 µs (I 2 µs + D 3 µs) and
// disk-side latency S in µs; its latency second is (T + 6 µs + S) in whole s.
//
// Environment (passed through the shell by the tests):
//   FAKE_BLKTRACE_MODE=fail     exit 1 at once, no files
//   FAKE_BLKTRACE_MODE=empty    capture no I/O: the files exist but hold no
//                               record, so `blkparse -t` prints no event line
//   FAKE_BLKTRACE_IOS=<n>       I/Os per device (default 4)
//   FAKE_BLKTRACE_ARGS=<file>   append the arguments (without the program name)
//                               as one line, words separated by one blank; the
//                               presence test without arguments appends an
//                               empty line. Written before anything else.
//   FAKE_BLKTRACE_READY=<file>  created once the capture has started (signals
//                               are caught from then on), holding the pid
//   FAKE_BLKTRACE_DEVNUM=<major>,<minor>[:<major>,<minor>...]
//                               device numbers for the devices in order, instead
//                               of stat(); lets tests use paths that are not block
//                               devices. Devices beyond the list use stat().
//   FAKE_BLKTRACE_PACE=<n>      write the I/Os while the capture runs, n I/Os
//                               (of every device) each 10 ms, the files handed to
//                               the kernel as they grow, until all are written or
//                               SIGINT or SIGTERM comes; the I/Os completely
//                               written then are in the files, and their count
//                               per device goes to FAKE_BLKTRACE_WRITTEN=<file>.
//                               -w then does nothing.
//   FAKE_BLKTRACE_FILES=<folder>
//                               instead of the I/Os above, copy the files
//                               <folder>/<name>.blktrace.* of every traced device
//                               name into the capture's folder, as they are (a
//                               device without any gets none); the tests write
//                               those captures for the devices' names and numbers.
//                               FAKE_BLKTRACE_MODE=empty and FAKE_BLKTRACE_IOS
//                               then do nothing, and no per-device summary is
//                               printed.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "blk_capture_writer.h"

namespace {

const char kUsage[] = "Usage: blktrace -d <dev> [<dev> ...] [-D <folder>] [-w <seconds>]\n";

struct Device {
    std::string path;
    std::string name;
    uint32_t devnum = 0;
};

struct Options {
    std::vector<Device> devices;
    long seconds = 0;  // 0: until a signal
    std::string folder = ".";
};

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

void recordArgs(int argc, char** argv) {
    const char* path = env("FAKE_BLKTRACE_ARGS");
    FILE* f = path ? std::fopen(path, "a") : nullptr;
    if (!f) return;
    for (int i = 1; i < argc; ++i) std::fprintf(f, "%s%s", i > 1 ? " " : "", argv[i]);
    std::fputc('\n', f);
    std::fclose(f);
}

bool parseSeconds(const char* s, long* out) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (!*s || *end || v <= 0) return false;
    *out = v;
    return true;
}

void addDevice(Options* o, const char* path) {
    Device d;
    d.path = path;
    const char* slash = std::strrchr(path, '/');
    d.name = std::strncmp(path, "/dev/", 5) == 0 ? path + 5 : (slash ? slash + 1 : path);
    o->devices.push_back(d);
}

bool parseArgs(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-d" && i + 1 < argc)
            addDevice(o, argv[++i]);
        else if (a.rfind("--dev=", 0) == 0)
            addDevice(o, argv[i] + 6);
        else if (a == "-D" && i + 1 < argc)
            o->folder = argv[++i];
        else if (a.rfind("--output-dir=", 0) == 0)
            o->folder = argv[i] + 13;
        else if (a == "-w" && i + 1 < argc) {
            if (!parseSeconds(argv[++i], &o->seconds)) return false;
        } else if (a.rfind("--stopwatch=", 0) == 0) {
            if (!parseSeconds(argv[i] + 12, &o->seconds)) return false;
        } else if (!a.empty() && a[0] != '-')
            addDevice(o, argv[i]);
        else
            return false;
    }
    return !o->devices.empty();
}

// Device numbers: the FAKE_BLKTRACE_DEVNUM list first, then stat().
bool resolveDevices(Options* o) {
    const char* list = env("FAKE_BLKTRACE_DEVNUM");
    for (auto& d : o->devices) {
        unsigned major = 0, minor = 0;
        int used = 0;
        if (list && std::sscanf(list, "%u,%u%n", &major, &minor, &used) == 2) {
            d.devnum = blkcap::makeDevice(major, minor);
            list = list[used] == ':' ? list + used + 1 : nullptr;
            continue;
        }
        struct stat st;
        if (stat(d.path.c_str(), &st) != 0) {
            std::fprintf(stderr, "Invalid path %s specified: %d/%s\n", d.path.c_str(), errno,
                         std::strerror(errno));
            return false;
        }
        if (!S_ISBLK(st.st_mode)) {
            std::fprintf(stderr, "%s is not a block device\n", d.path.c_str());
            return false;
        }
        d.devnum = blkcap::makeDevice(major(st.st_rdev), minor(st.st_rdev));
    }
    return true;
}

// Blocks SIGINT and SIGTERM and writes the ready file: signals sent once
// it exists are never lost.
sigset_t announceCapture() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    if (const char* ready = env("FAKE_BLKTRACE_READY")) {
        if (FILE* f = std::fopen(ready, "w")) {
            std::fprintf(f, "%ld\n", static_cast<long>(getpid()));
            std::fclose(f);
        }
    }
    return set;
}

// Announces the capture, then waits for SIGINT, SIGTERM or the run time.
void capture(long seconds) {
    const sigset_t set = announceCapture();
    timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += seconds;
    for (;;) {
        if (seconds == 0) {
            if (sigwaitinfo(&set, nullptr) > 0) return;
            continue;
        }
        timespec now, left;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long ns = (end.tv_sec - now.tv_sec) * 1000000000LL + (end.tv_nsec - now.tv_nsec);
        if (ns <= 0) return;
        left.tv_sec = static_cast<time_t>(ns / 1000000000LL);
        left.tv_nsec = static_cast<long>(ns % 1000000000LL);
        if (sigtimedwait(&set, nullptr, &left) > 0) return;
    }
}

blkcap::Io fixedIo(uint32_t i, uint32_t k, uint32_t n, uint32_t devnum) {
    blkcap::Io io;
    io.queue_ns = 10000000ull * (static_cast<uint64_t>(i) * n + k);
    io.sector = 2048 + 128ull * i;
    io.bytes = (1 + i % 4) * 4096;
    io.flags = i % 2 ? blkcap::kCatWrite : blkcap::kCatRead;
    io.pid = 4000 + k;
    io.device = devnum;
    io.cpu = (i / 2) % 2;
    io.getrq_ns = 1000;
    io.insert_ns = 2000;
    io.issue_ns = 3000;
    io.complete_ns = (1 + i % 3) * 1000000;
    return io;
}

int writeCapture(const Options& o, uint32_t ios, bool empty) {
    blkcap::CaptureWriter wr(o.folder);
    const uint32_t n = static_cast<uint32_t>(o.devices.size());
    int err = 0;
    for (const auto& d : o.devices) {
        for (uint32_t cpu = 0; cpu < 2 && !err; ++cpu) err = wr.touch(d.name, cpu);
    }
    // Calls go in order of their Q time, so the writer never holds much.
    for (uint32_t i = 0; i < ios && !empty && !err; ++i) {
        for (uint32_t k = 0; k < n && !err; ++k)
            err = wr.addIo(o.devices[k].name, fixedIo(i, k, n, o.devices[k].devnum));
    }
    int finishErr = wr.finish();
    if (err || finishErr) {
        std::fprintf(stderr, "blktrace: cannot write capture files: %s\n",
                     std::strerror(err ? err : finishErr));
        return 1;
    }
    return 0;
}

bool copyFile(const std::string& from, const std::string& to) {
    FILE* in = std::fopen(from.c_str(), "rb");
    FILE* out = in ? std::fopen(to.c_str(), "wb") : nullptr;
    bool ok = out != nullptr;
    char buf[65536];
    for (size_t n; ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0;) ok = std::fwrite(buf, 1, n, out) == n;
    ok = ok && !std::ferror(in);
    if (out && std::fclose(out) != 0) ok = false;
    if (in) std::fclose(in);
    return ok;
}

// Copies <folder>/<name>.blktrace.* of every device into the capture's folder.
int copyCapture(const Options& o, const char* folder) {
    DIR* dir = opendir(folder);
    if (!dir) {
        std::fprintf(stderr, "blktrace: cannot read %s: %s\n", folder, std::strerror(errno));
        return 1;
    }
    int result = 0;
    while (struct dirent* e = readdir(dir)) {
        const std::string file = e->d_name;
        for (const auto& d : o.devices) {
            const std::string prefix = d.name + ".blktrace.";
            if (file.compare(0, prefix.size(), prefix) != 0) continue;
            if (!copyFile(std::string(folder) + "/" + file, o.folder + "/" + file)) {
                std::fprintf(stderr, "blktrace: cannot copy %s\n", file.c_str());
                result = 1;
            }
        }
    }
    closedir(dir);
    return result;
}

// FAKE_BLKTRACE_PACE: the capture files grow while the capture runs.
int writePaced(const Options& o, uint32_t ios, long pace) {
    const sigset_t set = announceCapture();
    blkcap::CaptureWriter wr(o.folder);
    const uint32_t n = static_cast<uint32_t>(o.devices.size());
    int err = 0;
    uint32_t i = 0;
    for (; i < ios && !err; ++i) {
        for (uint32_t k = 0; k < n && !err; ++k)
            err = wr.addIo(o.devices[k].name, fixedIo(i, k, n, o.devices[k].devnum));
        if ((i + 1) % static_cast<uint32_t>(pace) != 0) continue;
        const blkcap::Io last = fixedIo(i, n - 1, n, 0);
        if (!err)
            err = wr.flushThrough(last.queue_ns + last.getrq_ns + last.insert_ns + last.issue_ns +
                                  last.complete_ns);
        const timespec step = {0, 10000000};
        if (!err && sigtimedwait(&set, nullptr, &step) > 0) {
            ++i;
            break;
        }
    }
    const int finishErr = wr.finish();
    if (const char* written = env("FAKE_BLKTRACE_WRITTEN")) {
        if (FILE* f = std::fopen(written, "w")) {
            std::fprintf(f, "%u\n", i);
            std::fclose(f);
        }
    }
    if (err || finishErr) {
        std::fprintf(stderr, "blktrace: cannot write capture files: %s\n",
                     std::strerror(err ? err : finishErr));
        return 1;
    }
    return 0;
}

// The per-device event count that the real tool prints when it ends.
void printSummary(const Options& o, uint32_t ios, bool empty) {
    for (const auto& d : o.devices) {
        std::printf("=== %s ===\n  Total: %llu events\n", d.name.c_str(), empty ? 0ULL : 5ULL * ios);
    }
}

}  // namespace

int main(int argc, char** argv) {
    recordArgs(argc, argv);
    if (argc > 1 && (std::strcmp(argv[1], "-V") == 0 || std::strcmp(argv[1], "-v") == 0)) {
        std::printf("blktrace version 1.2.0 (test stand-in)\n");
        return 0;
    }
    const char* mode = env("FAKE_BLKTRACE_MODE");
    if (mode && std::strcmp(mode, "fail") == 0) {
        std::fprintf(stderr, "blktrace: capture failed (FAKE_BLKTRACE_MODE=fail)\n");
        return 1;
    }
    Options o;
    long ios = 4;
    const char* iosText = env("FAKE_BLKTRACE_IOS");
    if (!parseArgs(argc, argv, &o) || (iosText && (ios = std::strtol(iosText, nullptr, 10)) < 0)) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    if (!resolveDevices(&o)) return 1;
    if (const char* files = env("FAKE_BLKTRACE_FILES")) {
        if (copyCapture(o, files)) return 1;
        capture(o.seconds);
        return 0;
    }
    if (const char* pace = env("FAKE_BLKTRACE_PACE"))
        return writePaced(o, static_cast<uint32_t>(ios), std::atol(pace) > 0 ? std::atol(pace) : 1);
    const bool empty = mode && std::strcmp(mode, "empty") == 0;
    if (writeCapture(o, static_cast<uint32_t>(ios), empty)) return 1;
    capture(o.seconds);
    printSummary(o, static_cast<uint32_t>(ios), empty);
    return 0;
}
