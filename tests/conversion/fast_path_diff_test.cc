// The in-place tokenizers and the block reader against the field-by-field
// tokenizers and fgets: the bundled traces and thousands of randomly mutated
// copies of them are converted both ways, and the result code, standard
// output, profile bytes and diagnostic log must be identical.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "conversion/conversion_fixture.h"
#include "dkm_batch_writer.h"
#include "dkm_line_scan.h"
#include "dkm_profiler_writer.h"
#include "ksq_cli_exit_criteria.h"
#include "ksq_reset.h"
#include "ksq_trace.h"

namespace {

using dkmtest::Request;

struct Outcome {
    S32 result = -1;
    std::string out;
    std::string profile;
    std::string log;
};

// The log without its time prefixes ("H:M:S D/M/YYYY : "), which depend on the clock.
std::string withoutTimes(const std::string& log) {
    std::string out;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size() - 1;
        std::string line = log.substr(start, end + 1 - start);
        size_t sep = line.find(" : ");
        out += sep == std::string::npos ? line : line.substr(sep + 3);
        start = end + 1;
    }
    return out;
}

// The profile with the header's start and end times (read from the clock
// by the writer) blanked out.
std::string withoutClockFields(std::string profile) {
    size_t at = 0;
    for (int field = 0; field < 11 && at != std::string::npos; ++field) at = profile.find(", ", at + 1);
    if (at == std::string::npos) return profile;
    size_t end = profile.find(", ", profile.find(", ", at + 2) + 2);
    if (end == std::string::npos) return profile;
    for (size_t i = at + 2; i < end; ++i)
        if (profile[i] >= '0' && profile[i] <= '9') profile[i] = 'T';
    return profile;
}

struct Input {
    std::string trace;
    std::vector<std::string> devices;
    DKM_OS_TYPE_T os;
};

// How a conversion runs: the reference path (fgets, the field-by-field
// tokenizers, batches written by the line loop) or the fast one; with the
// writing thread held back until the line loop waits for it; with the size
// of files capped (0: not).
struct Way {
    bool fast;
    bool lazy;
    rlim_t fileLimit;
};

// One conversion in the current folder, from the state a fresh process starts in.
Outcome convert(const Input& in, Way way, U16 level) {
    ksq_infra_reset_for_test();
    dkm_writer_reset_for_test();
    std::remove("dkmp.log");
    std::remove("profile.dt");
    ksq_trace_init(level);
    (void)ksq_trace_set_file("dkmp.log");
    dkmtest::writeFile("trace.txt", in.trace);
    Request req(in.devices, std::vector<int>(in.devices.size(), 100), in.os);
    req.setTrace("trace.txt");
    req.setProc("parts.txt");
    dkm_fast_path = way.fast;
    dkm_batch_writer_lazy = way.lazy;
    std::srand(1);  // the profile's unique id
    Outcome o;
    testing::internal::CaptureStdout();
    {
        std::optional<dkmtest::FileSizeLimit> cap;
        if (way.fileLimit != 0) cap.emplace(way.fileLimit);
        o.result = dkm_profiler_reader(req.get(), DKM_PROFILER_MANUAL_MODE);
    }
    o.out = testing::internal::GetCapturedStdout();
    dkm_fast_path = true;
    dkm_batch_writer_lazy = false;
    ksq_trace_reset_for_test();
    o.log = withoutTimes(dkmtest::readFile("dkmp.log"));
    if (dkmtest::fileExists("profile.dt")) o.profile = withoutClockFields(dkmtest::readFile("profile.dt"));
    return o;
}

// Deterministic random numbers.
struct Lcg {
    uint64_t state;
    uint32_t below(uint32_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33) % n;
    }
};

// Bytes that matter to the tokenizers, and some that do not.
const char kBytes[] = " \t\r\n\v\f\0,.()+-0123456789CDIGQMARWSFBNxy[]\xff";

std::vector<size_t> lineStarts(const std::string& text) {
    std::vector<size_t> starts{0};
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\n') starts.push_back(i + 1);
    return starts;
}

// One random change: a byte replaced, removed or added, a line duplicated or
// removed, a run of digits too long for any number, an over-long line.
void mutateOnce(std::string& t, Lcg& rng) {
    if (t.empty()) t = "\n";
    size_t at = rng.below(static_cast<uint32_t>(t.size()));
    char byte = kBytes[rng.below(sizeof kBytes - 1)];
    std::vector<size_t> starts = lineStarts(t);
    size_t line = starts[rng.below(static_cast<uint32_t>(starts.size()))];
    size_t lineEnd = t.find('\n', line);
    lineEnd = lineEnd == std::string::npos ? t.size() : lineEnd + 1;
    switch (rng.below(8)) {
        case 0:
            t[at] = byte;
            break;
        case 1:
            t.erase(at, 1);
            break;
        case 2:
            t.insert(at, 1, byte);
            break;
        case 3:
            t.insert(line, t.substr(line, lineEnd - line));
            break;
        case 4:
            t.erase(line, lineEnd - line);
            break;
        case 5:
            t.insert(at, std::string(14 + rng.below(30), static_cast<char>('0' + rng.below(10))));
            break;
        case 6:
            t.insert(line, std::string(400 + rng.below(300), 'x') + "\n");
            break;
        default:
            t[at] = static_cast<char>('0' + rng.below(10));
            break;
    }
}

std::string mutated(const std::string& base, Lcg& rng) {
    std::string t = base;
    int changes = 1 + static_cast<int>(rng.below(8));
    for (int i = 0; i < changes; ++i) mutateOnce(t, rng);
    if (rng.below(10) == 0) {  // CR LF line ends throughout
        std::string crlf;
        for (char c : t) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        t = crlf;
    }
    if (rng.below(10) == 0 && !t.empty() && t.back() == '\n') t.pop_back();
    return t;
}

class FastPathDiff : public dkmtest::ConversionTest {
protected:
    void SetUp() override {
        ConversionTest::SetUp();
        dkmtest::writeFile("parts.txt", source("tests/data/partitions-sample.txt"));
    }
    static std::string source(const std::string& path) {
        return dkmtest::readFile(dkmtest::sourcePath(path));
    }

    // Converts the input the reference way and each fast way at the levels
    // where the fast path runs.
    void expectSame(const Input& in, const std::string& note, rlim_t fileLimit = 0,
                    std::initializer_list<bool> lazy = {false}) {
        for (U16 level : {1, 2})
            for (bool held : lazy)
                if (!same(in, note + (held ? ", writing held back" : ""), level, fileLimit, held)) return;
    }

    bool same(const Input& in, const std::string& note, U16 level, rlim_t fileLimit, bool lazy) {
        Outcome ref = convert(in, Way{false, false, fileLimit}, level);
        Outcome fast = convert(in, Way{true, lazy, fileLimit}, level);
        if (ref.result == fast.result && ref.out == fast.out && ref.profile == fast.profile &&
            ref.log == fast.log)
            return true;
        ADD_FAILURE()
            << note << " at log level " << level << ": results " << ref.result << " / " << fast.result
            << (ref.out == fast.out ? "" : ", output differs " + dkmtest::firstDifference(ref.out, fast.out))
            << (ref.profile == fast.profile
                    ? ""
                    : ", profile differs " + dkmtest::firstDifference(ref.profile, fast.profile))
            << (ref.log == fast.log ? "" : ", log differs:\n" + ref.log + "----\n" + fast.log) << "\ntrace:\n"
            << in.trace;
        failures_++;
        return false;
    }
    int failures_ = 0;
};

// Lines of current kernels that the bundled samples lack.
const char kCurrentKernel[] =
    "259,0    0        1     0.000000000   101  Q   R 1000 + 8 [(null)]\n"
    "259,0    0        2     0.000000700   101  G   R 1000 + 8 [unknown]\n"
    "259,0    0        3     0.000006200   101  D   R 1000 + 8 (    6200) [unknown]\n"
    "  8,0    0        4     0.000106200   101  C   R 1000 + 8 (  100000) [0]\n"
    "  8,0    0        5     0.000200000   103  Q   R 3000 + 8 [(null)]\n"
    "  8,0    0        6     0.000206200   103  D   R 3000 + 8 [(null)]\n"
    "  8,16   0        7     0.000300700   103  G   W 4000 + 8 [unknown]\n"
    "  8,16   0        8     0.000306200   103  D   W 4000 + 8 (18446744073703844428) [unknown]\n"
    "  8,16   0        9     0.000400000   104  A   W 5000 + 8 <- (8,2) 1000\n"
    "  8,16   0       10     0.000500000   104  Q  FN [unknown]\n"
    "  8,16   0       11     0.000306200   103  C   W 4000 + 8 (  100000) [0]\n"
    "  8,0    0       12     0.000606200   104  C  FN 0 (  100000) [0]\n"
    "  8,0    0       13     0.000706200   104  C  RA 64 + 256 (  100000) [0]\n"
    "  8,0    0       14     0.000806200   104  C   R 3000 + 8 [0]\n"
    "CPU0 (sda):\n Reads Queued:           3,       12KiB\n";

TEST_F(FastPathDiff, BundledTracesConvertTheSame) {
    const Input inputs[] = {
        {source("tests/data/blkparse-t-sample.txt"), {"sda", "sdb"}, DKM_LINUX},
        {source("tests/data/blkparse-t-sample.txt"), {"sdb"}, DKM_LINUX},
        {source("examples/linux/blktrace-sample.txt"), {"sda", "sdb"}, DKM_LINUX},
        {kCurrentKernel, {"sda", "sdb"}, DKM_LINUX},
        {source("examples/windows/xperf-sample.txt"), {"Disk0", "Disk1"}, DKM_WINDOWS},
    };
    for (const Input& in : inputs) expectSame(in, "bundled trace");
}

// blkparse prints the head of a line in fixed columns; lines that leave them
// (wide numbers, blanks inside a field, other whitespace) must read the same.
TEST_F(FastPathDiff, LinesAtTheColumnEdgesConvertTheSame) {
    const char* const lines[] = {
        "  8,0    0        4     0.000106200   101  C   R 1000 + 8 (  100000) [0]",  // the columns
        "  8,0 0 4 0.000106200 101 C R 1000 + 8 (100000) [0]",                       // one blank each
        "8,0      0        4     0.000106200   101  C   R 1000 + 8 (  100000) [0]",  // major left-aligned
        "  8,16   0        4     0.000106200   101  D   W 1000 + 8 (  100000) [0]",  // two-digit minor
        "  8,1 6  0        4     0.000106200   101  C   R 1000 + 8 (  100000) [0]",  // blank inside the minor
        " 8 ,0    0        4     0.000106200   101  C   R 1000 + 8 (  100000) [0]",  // blank before the comma
        "259,1024 0        4     0.000106200   101  C   R 1000 + 8 (  100000) [0]",  // minor wider than its
                                                                                     // column
        "  8,0  100        4     0.000106200   101  C   R 1000 + 8 (  100000) [0]",  // cpu wider than its
                                                                                     // column
        "  8,0    0 123456789     0.000106200   101  C   R 1000 + 8 (  100000) [0]",  // sequence too
        "  8,0    0        4 123456.000106200   101  C   R 1000 + 8 (  100000) [0]",  // seconds too
        "  8,0    0        4 12345.000106200   101  D   R 1000 + 8 (  100000) [0]",  // seconds filling theirs
        "  8,0    0        4     0.00010620    101  C   R 1000 + 8 (  100000) [0]",  // eight-digit fraction
        "  8,0    0        4     0.0001062000  101  C   R 1000 + 8 (  100000) [0]",  // ten-digit fraction
        "  8,0    0        4     0.000106200 123456  C   R 1000 + 8 (  100000) [0]",  // pid wider than its
                                                                                      // column
        "  8,0    0        4     0.000106200  1 01  C   R 1000 + 8 (  100000) [0]",   // blank inside the pid
        "  8,0    0        4     0.000106200   101 UT   R 1000 + 8 (  100000) [0]",   // two-letter action
        "  8,0    0        4     0.000106200   101 CC   R 1000 + 8 (  100000) [0]",
        "  8,0\t   0        4     0.000106200   101  C   R 1000 + 8 (  100000) [0]",  // a tab in a separator
        "  8,0    0        4    -0.000106200   101  C   R 1000 + 8 (  100000) [0]",   // a sign
        "  8,0    0        4     0,000106200   101  C   R 1000 + 8 (  100000) [0]",   // no point
        "  8,0    0        4     0.000106200   101  G   R 1000 + 8 [unknown]",
        "  8,0    0        4     0.000106200   101  G  R 1000 + 8 [unknown]",
        "  8,0    0        4     0.000106200   101  G   R 1000x + 8 [unknown]",
        "  8,0    0        4     0.000106200   101",  // ends after the pid
        "  8,0    0        4     0.000106200   101  ",
        "  8,0",
    };
    const std::string before =
        "  8,0    0        1     0.000006200   101  D   R 1000 + 8 (    6200) [unknown]\n";
    for (const char* line : lines) {
        Input in{before + line + "\n", {"sda", "sdb"}, DKM_LINUX};
        expectSame(in, std::string("line \"") + line + "\"");
    }
}

// xperf fields are found sixteen bytes at a time; fields that end past that
// window, hold whitespace inside or around them, or are empty must read the same.
TEST_F(FastPathDiff, XperfFieldsAtTheWindowEdgesConvertTheSame) {
    const char* const lines[] = {
        "    DiskRead,       1520,    108,    1,    842,     0x1000,        0x2000,   0,   1,   2,  0,  0,  "
        "0,             System (4),  0",
        "DiskRead,1520,108,1,842,0x1000,0x2000,0,1,2,0,0,0,System (4),0",
        "    DiskRead,                  1520,    108,    1,    842,     0x1000,        0x2000,   0,   1,   "
        "2,  0,  0,  0, System (4),  0",
        "    DiskRead,      1520 ,    108,    1,    842,     0x1000,        0x2000,   0,   1,   2,  0,  0,  "
        "0, System (4),  0",
        "    DiskRead,       15 20,    108,    1,    842,     0x1000,        0x2000,   0,   1,   2,  0,  0,  "
        "0, System (4),  0",
        "    DiskRead,\t1520\t,    108,    1,    842,     0x1000,        0x2000,   0,   1,   2,  0,  0,  0, "
        "System (4),  0",
        "    DiskRead,       1520,    108,    1,    842,     0x1000,        0x2000,   0,   1,   2,  0,  0,  "
        "0, System   (4)  ,  0",
        "    DiskRead,       1520,    108,    1,    842,     0x1000,        0x2000,   0,   1,   2,  0,  0,  "
        "0, A very long process name.exe (4),  0",
        "    DiskRead,       1520,    108,    1,    842,     0x1000,               ,   0,   1,   2,  0,  0,  "
        "0, System (4),  0",
        "    DiskRead,       1520,    108,    1,    842,     0x1000,,   0,   1,   2,  0,  0,  0, System (4), "
        " 0",
        "    DiskRead,       1520,    108,    1,    842,     0x1000,        0x2000,   0,   1,   2,  0,  0,  "
        "0, System (4),  0  ",
        "    DiskRead,       1520,    108,    1,    842,     0x1000,        0x2000,   0,   1,   2,  0,  0,  "
        "0, System (4),  0\r",
        "    DiskRead,       1520,    108,    1,    842,     0x1000,        0x2000,   0,   1,   2,  0,  0,  "
        "0, System (4),",
        "    DiskRead,       1520,    108,    1,    842,     0x1000,        0x2000,   0,   1,   2,  0,  0,  "
        "0, System (4)",
        "    DiskRead,       1520,    108,    1,    842,     0x1000,        0x2000,   0,   1,   2,  0,  0,  "
        "0, System (4),  0, 7",
        "    DiskRead,      -1520,    108,    1,    842,     0x1000,        0x2000,   0,   1,   2,  0,  0,  "
        "0, System (4),  0",
        // a minus sign (the digit rule then looks at the second character) and a
        // parenthesis at either edge of the sixteen bytes the rules look at at once
        "    DiskRead,      1-520,    108,    1,    842,     0x1000,        0x2000,   0,   1,   2,  0,  0,  "
        "0, System (4),  0",
        "    DiskRead,      1520-,    108,    1,    842,     0x1000,        0x2000,   0,   1,   2,  0,  0,  "
        "0, System (4),  0",
        "    DiskRead,  123456789012345-,    108,    1,    842,     0x1000,        0x2000,   0,   1,   2,  "
        "0,  "
        "0,  0, System (4),  0",
        "    DiskRead,  1234567890123456-,    108,    1,    842,     0x1000,        0x2000,   0,   1,   2,  "
        "0,  "
        "0,  0, System (4),  0",
        "    DiskRead,       1520,    108,    1,    842,     0x1000,        0x2000,   0,   1,   2,  0,  0,  "
        "0, FifteenCharName(,  0",
        "    DiskRead,       1520,    108,    1,    842,     0x1000,        0x2000,   0,   1,   2,  0,  0,  "
        "0, SixteenCharsName(,  0",
        "    DiskRead,       1520,    108,    1,    842,     0x1000,        0x2000,   0,   1,   2,  0,  0,  "
        "0, (SixteenCharsName,  0",
        "    DiskRead,  123456789012345678901,    108,    1,    842,     0x1000,        0x2000,   0,   1,   "
        "2,  0,  0,  0, System (4),  0",
        "    DiskRead,       1520,    108,    1,    842,     0x1000,  0x123456789abcdef01,   0,   1,   2,  "
        "0,  0,  0, System (4),  0",
        "    DiskRead,       1520,    108,    1,    842,          0x,        0x2000,   0,   1,   2,  0,  0,  "
        "0, System (4),  0",
        "          DiskReadInit,   1520,    108",
        "                ,       1520",
        "                                        ",
    };
    for (const char* line : lines) {
        Input in{std::string(line) + "\n", {"Disk0", "Disk1"}, DKM_WINDOWS};
        expectSame(in, std::string("line \"") + line + "\"");
    }
}

TEST_F(FastPathDiff, MutatedTracesConvertTheSame) {
    struct Base {
        Input input;
        int variants;
    } bases[] = {
        {{source("tests/data/blkparse-t-sample.txt"), {"sda", "sdb"}, DKM_LINUX}, 1500},
        {{kCurrentKernel, {"sda", "sdb"}, DKM_LINUX}, 1500},
        {{source("examples/linux/blktrace-sample.txt"), {"sdb"}, DKM_LINUX}, 60},
        {{source("examples/windows/xperf-sample.txt"), {"Disk0", "Disk1"}, DKM_WINDOWS}, 300},
    };
    Lcg rng{20261216};
    for (const Base& b : bases) {
        for (int i = 0; i < b.variants && failures_ < 3; ++i) {
            Input in = b.input;
            in.trace = mutated(b.input.trace, rng);
            expectSame(in, "variant " + std::to_string(i));
        }
    }
}

// A batch that cannot be written (the profile's size capped) ends the
// conversion as it ends when the line loop writes every batch itself,
// however far the line loop has read on meanwhile: the same result, output
// and log, with the account as it stood at that batch and no notice or log
// line of the lines after it.
TEST_F(FastPathDiff, FailedBatchesEndTheSame) {
    // The sample's events twice over: 1200 records, more batches than the
    // writing thread holds at once.
    const std::string sample = source("examples/linux/blktrace-sample.txt");
    const size_t summary = sample.find("CPU0 (sda):");
    std::string trace = sample.substr(0, summary) + sample;
    // Behind the records: a device outside the list (logged the first time
    // it is seen) and a completion 20000 s in (two folds of the latency
    // table, each shown on standard output).
    trace.insert(trace.rfind("CPU0 (sda):"),
                 "  8,32   0        1   100.000000000   101  C   R 1000 + 8 (  100000) [0]\n"
                 "  8,16   0        2 20000.000000000   101  D   R 7000 + 8 [fio]\n"
                 "  8,16   0        3 20000.000100000   101  C   R 7000 + 8 (  100000) [0]\n");
    const Input in{trace, {"sda", "sdb"}, DKM_LINUX};
    const Outcome whole = convert(in, Way{false, false, 0}, 2);
    ASSERT_EQ(whole.result, 0);
    ASSERT_NE(whole.out.find("Bucket Shrink"), std::string::npos);
    ASSERT_NE(whole.log.find("Empty search 8,32"), std::string::npos);
    const rlim_t size = whole.profile.size();
    expectSame(in, "no cap", 0, {false, true});
    // In the first, a middle and the last batch of records, and in the latency lines.
    for (rlim_t limit : {size / 8, size / 2, size * 7 / 8, size - 100}) {
        const std::string note =
            "profile capped at " + std::to_string(limit) + " of " + std::to_string(size) + " bytes";
        EXPECT_NE(convert(in, Way{false, false, limit}, 2).result, 0) << note;
        expectSame(in, note, limit, {false, true});
    }
}

}  // namespace
