// Traces shaped like those of current kernels, written as capture files,
// turned into text by the real `blkparse -t` and converted by the real
// executable: the profile, the account in the diagnostic log and the
// operator warnings are checked against what each capture encoded.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "blk_capture_writer.h"
#include "test_support.h"

namespace {

using blkcap::CaptureWriter;
using blkcap::Io;
using dkmtest::readFile;
using dkmtest::RunResult;
using dkmtest::TempDir;

// What a capture encoded, and what the conversion must show of it.
struct Truth {
    uint64_t host_ns_sum = 0;  // get-request to issue, summed over the profiled I/Os
    uint64_t host_us_sum = 0;  // the same as the profile must sum it: each elapsed time truncated to µs
    uint64_t host_ios = 0;
    bool host_within_10_percent = false;  // the truncated sum must also stay close to the truth
    int threads = -1;                     // submitting processes; -1: not checked
    int status = 0;                       // exit status of the profiler
    std::vector<std::string> log;         // account lines expected in dkmp.log
    std::vector<std::string> warnings;    // lines expected on standard output
    size_t max_log_bytes = 0;             // 0: not checked
};

// Deterministic numbers for the captures.
struct Lcg {
    uint64_t state;
    uint32_t below(uint32_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33) % n;
    }
};

const uint32_t kSda = blkcap::makeDevice(8, 0);
const uint32_t kNvme = blkcap::makeDevice(259, 0);

// Adds a profiled I/O's host side (G -> D) to the truth: with an insert line
// it reaches the profile as two elapsed times (G -> I, I -> D), without one
// as a single time from the get-request.
Io counted(const Io& io, Truth* t) {
    t->host_ns_sum += io.insert_ns + io.issue_ns;
    t->host_us_sum += (io.omit & blkcap::kOmitInsert) ? (io.insert_ns + io.issue_ns) / 1000
                                                      : io.insert_ns / 1000 + io.issue_ns / 1000;
    t->host_ios += 1;
    return io;
}

// A plain read or write with random delays around what a fast device shows.
Io plainIo(Lcg& rng, uint64_t at, uint32_t device, uint32_t pid) {
    Io io;
    io.queue_ns = at;
    io.sector = 8ull * (1000 + rng.below(1000000));
    io.bytes = 4096u << rng.below(4);
    io.flags = rng.below(2) ? blkcap::kCatRead : blkcap::kCatWrite;
    io.pid = pid;
    io.device = device;
    io.cpu = rng.below(2);
    io.getrq_ns = 300 + rng.below(400);
    io.insert_ns = 1500 + rng.below(4000);
    io.issue_ns = 1500 + rng.below(4000);
    io.complete_ns = 20000 + rng.below(80000);
    return io;
}

void add(CaptureWriter& w, const std::string& name, const Io& io) {
    ASSERT_EQ(0, w.addIo(name, io));
}

Io withRwbs(Io io, const char* rwbs, uint32_t bytes) {
    EXPECT_EQ(0, blkcap::rwbsToCategories(rwbs, &io.flags)) << rwbs;
    io.bytes = bytes;
    return io;
}

// blk-mq with the `none` scheduler: Q, G, D, C and no I line. Requests in
// flight at the start (only D and C: timed from their issue) and at the end
// (no C) as well.
void nvmeNone(CaptureWriter& w, Truth* t) {
    Lcg rng{1};
    uint64_t at = 1000;
    for (int i = 0; i < 5; ++i, at += 1000) {
        Io io = plainIo(rng, at, kNvme, 300);
        io.omit = blkcap::kOmitQueue | blkcap::kOmitGetRq | blkcap::kOmitInsert;
        add(w, "nvme0n1", io);
        t->host_ios += 1;  // a record whose host side is not known
    }
    at = 200000;
    for (int i = 0; i < 2000; ++i, at += 50000) {
        Io io = plainIo(rng, at, kNvme, 201 + i % 4);
        io.omit = blkcap::kOmitInsert;
        add(w, "nvme0n1", counted(io, t));
    }
    for (int i = 0; i < 3; ++i, at += 50000) {  // well after the last completion
        Io io = plainIo(rng, at + 1000000, kNvme, 201);
        io.omit = blkcap::kOmitInsert | blkcap::kOmitComplete;
        add(w, "nvme0n1", io);
    }
    t->threads = 4;
    t->host_within_10_percent = true;
    t->log = {"Account: 2005 I/O records of nvme0n1",
              "Account: 2003 issue lines without insert, host side timed from the get-request",
              "Account: 5 issue lines without insert or get-request, host side not measured",
              "Account: 2003 get-request lines", "Account: 2003 other event lines"};
    t->warnings = {"Warning: host-side latency not measured for 5 requests (no insert or get-request line)"};
}

// A SATA disk with mq-deadline: every request has Q, G, I, D and C.
void mqDeadline(CaptureWriter& w, Truth* t) {
    Lcg rng{2};
    for (int i = 0; i < 1000; ++i)
        add(w, "sda", counted(plainIo(rng, 1000 + i * 40000ull, kSda, 401 + i % 3), t));
    t->threads = 3;
    t->log = {"Account: 1000 I/O records of sda", "Account: 2000 insert and issue lines timed the host side",
              "Account: 1000 get-request lines", "Account: 1000 other event lines"};
}

// Buffered sequential reads: most completions are read-ahead (RA).
void readAhead(CaptureWriter& w, Truth* t) {
    Lcg rng{3};
    for (int i = 0; i < 800; ++i) {
        Io io = plainIo(rng, 1000 + i * 40000ull, kSda, 501);
        add(w, "sda", i % 8 == 0 ? counted(withRwbs(io, "R", 4096), t) : withRwbs(io, "RA", 131072));
    }
    t->threads = 1;
    t->log = {"Account: 100 I/O records of sda",
              "Account: 700 completions not profiled for RWBS RA, 87.5 MB"};
    t->warnings = {
        "Warning: 700 of 800 completions (87.5%, 87.5 MB) not profiled for their request type: RA 700"};
}

// A journalling file system: data writes (some issued directly), journal
// commits (WFS, FWFS), metadata (WM, RM) and empty flushes (FN).
void ext4Like(CaptureWriter& w, Truth* t) {
    Lcg rng{4};
    struct Mix {
        const char* rwbs;
        int count;
        uint32_t bytes;
    } mix[] = {{"W", 500, 4096}, {"WFS", 50, 4096}, {"FWFS", 10, 4096},
               {"WM", 60, 4096}, {"RM", 40, 4096},  {"FN", 30, 0}};
    uint64_t at = 1000;
    for (const Mix& m : mix) {
        for (int i = 0; i < m.count; ++i, at += 40000) {
            bool data = std::string(m.rwbs) == "W";
            Io io = withRwbs(plainIo(rng, at, kSda, 601 + i % 2), m.rwbs, m.bytes);
            if (data && i % 5 == 0) io.omit = blkcap::kOmitInsert;
            add(w, "sda", data ? counted(io, t) : io);
        }
    }
    t->threads = 2;
    t->log = {"Account: 500 I/O records of sda",
              "Account: 100 issue lines without insert, host side timed from the get-request",
              "Account: 60 completions not profiled for RWBS WM, 0.2 MB",
              "Account: 30 completions not profiled for RWBS FN, 0.0 MB"};
    t->warnings = {
        "Warning: 190 of 690 completions (27.5%, 0.6 MB) not profiled for their request type: WM 60, WFS 50, "
        "RM 40"};
}

// Discards (RWBS D) beside ordinary writes.
void discards(CaptureWriter& w, Truth* t) {
    Lcg rng{5};
    for (int i = 0; i < 500; ++i) {
        Io io = plainIo(rng, 1000 + i * 40000ull, kSda, 701);
        add(w, "sda", i % 5 ? counted(withRwbs(io, "W", 4096), t) : withRwbs(io, "D", 1048576));
    }
    t->log = {"Account: 400 I/O records of sda",
              "Account: 100 completions not profiled for RWBS D, 100.0 MB"};
    t->warnings = {
        "Warning: 100 of 500 completions (20.0%, 100.0 MB) not profiled for their request type: D 100"};
}

// A whole disk traced, its partition sda2 named: the kernel reports the
// partition's I/O under the disk (after a remap line), so nothing converts.
void partition(CaptureWriter& w, Truth* t) {
    Lcg rng{6};
    for (int i = 0; i < 200; ++i) {
        Io io = plainIo(rng, 1000 + i * 40000ull, kSda, 801);
        io.remap_from = blkcap::makeDevice(8, 2);
        io.remap_sector = io.sector - 2048;
        add(w, "sda", io);
    }
    t->status = 3;
    t->log = {"Account: 1200 lines of device 8,0 outside the device list"};
    t->warnings = {"Warning: 1200 trace lines of devices outside the device list skipped: 8,0 (1200)",
                   "ERROR:DKM.v1.1.02008 Empty or Unsupported trace file"};
}

// Four busy disks, one of them listed: one log line per other disk, not one
// per line of theirs.
void oneOfFour(CaptureWriter& w, Truth* t) {
    Lcg rng{7};
    const char* names[] = {"sda", "sdb", "sdc", "sdd"};
    for (int i = 0; i < 4000; ++i) {
        int d = i % 4;
        Io io = plainIo(rng, 1000 + i * 10000ull, blkcap::makeDevice(8, 16 * d), 901);
        add(w, names[d], d == 1 ? counted(io, t) : io);
    }
    t->log = {"Account: 1000 I/O records of sdb",
              "Account: 5000 lines of device 8,0 outside the device list"};
    t->warnings = {
        "Warning: 15000 trace lines of devices outside the device list skipped: 8,0 (5000), 8,32 (5000), "
        "8,48 (5000)"};
    t->max_log_bytes = 4096;
}

struct Scenario {
    const char* note;
    const char* devices;  // -D
    const char* sizes;    // -SZ
    const char* names;    // capture names given to blkparse
    std::function<void(CaptureWriter&, Truth*)> build;
};

const char kPartitions[] =
    "major minor  #blocks  name\n\n"
    "   8        0  500000 sda\n   8        1  100000 sda1\n   8        2  300000 sda2\n"
    "   8       16  500000 sdb\n   8       32  500000 sdc\n   8       48  500000 sdd\n"
    " 259        0  900000 nvme0n1\n";

std::vector<std::string> split(const std::string& text, const std::string& sep) {
    std::vector<std::string> out;
    size_t start = 0, end;
    while ((end = text.find(sep, start)) != std::string::npos) {
        out.push_back(text.substr(start, end - start));
        start = end + sep.size();
    }
    out.push_back(text.substr(start));
    return out;
}

// Host-side µs over the latency section: the cpu-side sum and the I/O count.
struct HostSide {
    uint64_t us = 0;
    uint64_t ios = 0;
};

HostSide hostSide(const std::string& profile) {
    std::vector<std::string> header = split(profile.substr(0, profile.find('\n')), ", ");
    size_t offset = std::strtoull(header.at(14).c_str(), nullptr, 10);
    HostSide h;
    for (const std::string& line : split(profile.substr(offset), "\n")) {
        std::vector<std::string> f = split(line, ", ");
        if (f.size() < 3) continue;
        h.us += std::strtoull(f[0].c_str(), nullptr, 10);
        h.ios += std::strtoull(f[2].c_str(), nullptr, 10);
    }
    return h;
}

int headerThreads(const std::string& profile) {
    return std::atoi(split(profile.substr(0, profile.find('\n')), ", ").at(17).c_str());
}

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.note;
}

class KernelScenarios : public ::testing::TestWithParam<Scenario> {};

TEST_P(KernelScenarios, ProfileAccountAndWarningsMatchTheCapture) {
    if (dkmtest::runShell("command -v blkparse >/dev/null 2>&1", "/").status != 0)
        GTEST_SKIP() << "blkparse is not installed";
    const Scenario& s = GetParam();
    TempDir dir;
    Truth truth;
    {
        CaptureWriter w(dir.path());
        s.build(w, &truth);
        ASSERT_EQ(0, w.finish());
    }
    RunResult text =
        dkmtest::runShell(std::string("blkparse -t ") + s.names + " > trace.txt 2>/dev/null", dir.path());
    ASSERT_EQ(0, text.status);
    dkmtest::writeFile(dir.file("parts.txt"), kPartitions);
    RunResult r = dkmtest::runProgram({DKM_EXE_PATH, "-D", s.devices, "-CFG", "san", "-SZ", s.sizes, "-T",
                                       "Linux", "-P", "parts.txt", "-I", "trace.txt", "-O", "scenario"},
                                      dir.path(), "scenario\n");
    ASSERT_EQ(truth.status, r.status) << r.out;
    for (const std::string& w : truth.warnings) EXPECT_NE(std::string::npos, r.out.find(w + "\n")) << r.out;
    if (truth.warnings.empty()) {
        EXPECT_EQ(std::string::npos, r.out.find("Warning:")) << r.out;
    }
    std::string log = readFile(dir.file("dkmp.log"));
    for (const std::string& l : truth.log)
        EXPECT_NE(std::string::npos, log.find(" : " + l)) << l << "\n" << log;
    if (truth.max_log_bytes) {
        EXPECT_LT(log.size(), truth.max_log_bytes) << log;
    }
    if (truth.status != 0) return;

    std::string profile = readFile(dir.file("scenario.dt"));
    if (truth.threads >= 0) {
        EXPECT_EQ(truth.threads, headerThreads(profile));
    }
    if (truth.host_ios) {
        HostSide h = hostSide(profile);
        EXPECT_EQ(truth.host_ios, h.ios);
        EXPECT_EQ(truth.host_us_sum, h.us);
        double expected =
            static_cast<double>(truth.host_ns_sum) / static_cast<double>(truth.host_ios) / 1000.0;
        double measured = static_cast<double>(h.us) / static_cast<double>(h.ios);
        std::printf("%s: host side %.2f us per I/O, truth %.2f us\n", s.note, measured, expected);
        if (truth.host_within_10_percent) {
            EXPECT_NEAR(expected, measured, expected * 0.10);
        }
    }
}

const Scenario kScenarios[] = {
    {"nvme_none", "/dev/nvme0n1", "500", "nvme0n1", nvmeNone},
    {"mq_deadline", "/dev/sda", "500", "sda", mqDeadline},
    {"read_ahead", "/dev/sda", "500", "sda", readAhead},
    {"ext4_like", "/dev/sda", "500", "sda", ext4Like},
    {"discards", "/dev/sda", "500", "sda", discards},
    {"partition", "/dev/sda2", "300", "sda", partition},
    {"one_of_four", "/dev/sdb", "500", "sda sdb sdc sdd", oneOfFour},
};

INSTANTIATE_TEST_SUITE_P(Traces, KernelScenarios, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& param) { return param.param.note; });

}  // namespace
