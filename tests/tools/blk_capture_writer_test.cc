// Capture files written by the test tools, read back by the real `blkparse -t`:
// the writer API, the blkcapture command and the stand-in tracer.
#include "blk_capture_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using blkcap::CaptureWriter;
using dkmtest::TempDir;

// Goes by the exit status of `command -v` alone, since all output of the command is discarded.
bool haveBlkparse() {
    return dkmtest::runShell("command -v blkparse >/dev/null 2>&1", "/").status == 0;
}

// GTEST_SKIP returns from the function that expands it, so this has to stand directly in a void
// SetUp or test body. Inside a helper that returns a value it would not compile, and inside a void
// helper it would leave only that helper.
#define SKIP_WITHOUT_BLKPARSE() \
    if (!haveBlkparse()) GTEST_SKIP() << "blkparse is not installed"

// Runs in the capture folder, so names carry no path. They are pasted unquoted into the command,
// which lets one string such as "disk0 disk1" name several captures to merge. Only the standard
// output comes back: a failing blkparse shows up as missing lines, not as an error.
std::string blkparse(const TempDir& dir, const std::string& names) {
    return dkmtest::runShell("blkparse -t " + names + " 2>/dev/null", dir.path()).out;
}

// Blank lines are kept as empty strings, so an index into the result is the position in the
// printed text. Tests that look at out[15] rely on this. A last line without a newline still
// counts, and empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// One event line of blkparse: "  8,0    0  5  0.006670239  4000  C   R 64 + 8 ( 6664039) [0]".
struct Event {
    // The sys/sysmacros.h macros major and minor are function-like, so they expand only before a
    // parenthesis and leave these field names alone.
    unsigned major = 0, minor = 0, cpu = 0, seq = 0, pid = 0;
    unsigned long long sec = 0, nsec = 0, sector = 0, elapsed = 0;
    unsigned blocks = 0;
    // Seven characters and the terminator, matching the %7s limits in parseEvent; the two must
    // change together.
    char act[8] = {}, rwbs[8] = {};
    bool hasSize = false, hasElapsed = false;
    std::string tail;  // text from the last '[' on
};

// Returns false for text that does not begin with the nine fixed columns, which is how summary and
// heading lines are told from events. The caller must pass a fresh Event, because columns that are
// absent are left as they were.
bool parseEvent(const std::string& line, Event* e) {
    int pos = 0, used = 0;
    // %n stores the number of characters consumed but is not counted in the result, so a full
    // match gives 9. The fraction can be read as a plain integer because it is printed with nine
    // digits: 0.006670239 gives nsec 6670239.
    if (std::sscanf(line.c_str(), "%u,%u %u %u %llu.%llu %u %7s %7s%n", &e->major, &e->minor, &e->cpu,
                    &e->seq, &e->sec, &e->nsec, &e->pid, e->act, e->rwbs, &pos) < 9)
        return false;
    // Then "sector + blocks", a lone sector (a zero-byte completion) or neither.
    const char* rest = line.c_str() + pos;
    // The form with a size has to be tried first, because the lone-sector pattern would also match
    // "64 + 8" and leave "+ 8" in front of the elapsed time. On a line with neither, the next
    // character is '(' or '[', so both patterns fail and rest stays put.
    if (std::sscanf(rest, " %llu + %u%n", &e->sector, &e->blocks, &used) == 2) {
        e->hasSize = true;
        rest += used;
    } else if (std::sscanf(rest, " %llu%n", &e->sector, &used) == 1) {
        rest += used;
    }
    // The width padding inside the parentheses, as in "(    1500)", is skipped by the blank before
    // %llu. The count is 1 as soon as the number is read, whether or not the closing parenthesis
    // follows.
    e->hasElapsed = std::sscanf(rest, " ( %llu )", &e->elapsed) == 1;
    // Searching from the right finds the closing field, which holds a process name on most actions
    // and the error value on a completion. The brackets stay in the text, so expectations are
    // written as "[0]" or "[dd]".
    size_t br = line.rfind('[');
    e->tail = br == std::string::npos ? "" : line.substr(br);
    return true;
}

// Keeps the printed order and silently drops whatever parseEvent refuses. A test that must notice
// a lost or malformed line therefore has to check the number of events as well.
std::vector<Event> events(const std::string& text) {
    std::vector<Event> out;
    for (const auto& l : lines(text)) {
        Event e;
        if (parseEvent(l, &e)) out.push_back(e);
    }
    return out;
}

// Joins both halves of the printed time into nanoseconds, counted from the earliest record of the
// capture because blkparse prints relative times.
uint64_t timeNs(const Event& e) {
    return e.sec * 1000000000ull + e.nsec;
}

// --- the writer API --------------------------------------------------------

class BlkCaptureWriter : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so the bodies can call blkparse
    // without asking again.
    void SetUp() override { SKIP_WITHOUT_BLKPARSE(); }
    TempDir dir_;
};

// Each row becomes one I/O in its own millisecond of a single capture, so one blkparse run serves
// the whole table and a printed line is matched to its row by time. The elapsed values 1500, 4000
// and 100000 are what an Io gives when its delays are left at their defaults.
TEST_F(BlkCaptureWriter, WholeIoPrintsEveryKindOfLineWithElapsedTimes) {
    struct Row {
        const char* note;
        const char* rwbs;
        uint64_t sector;
        // bytes is the size of one piece before merging. Each merge adds another piece of that
        // size, so 4096 bytes with two back merges print as 3 * 8 = 24 blocks.
        uint32_t bytes, back, front;
        // A negative value means the completion is expected on CPU 0, where the I/O was queued;
        // otherwise it is the CPU that completes it.
        int32_t ccpu;
        uint16_t error;
        // Only the listed lines are looked for. Other lines of the same I/O are neither required
        // nor rejected.
        std::vector<std::string> expected;  // "act rwbs sector blocks elapsed", elapsed -1 = none
        const char* completionTail;
    };
    const Row rows[] = {
        {"plain read",
         "R",
         64,
         4096,
         0,
         0,
         -1,
         0,
         {"Q R 64 8 -1", "G R 64 8 -1", "I R 64 8 1500", "D R 64 8 4000", "C R 64 8 100000"},
         "[0]"},
        {"sync write completed on another CPU", "WS", 0, 512, 0, 0, 1, 0, {"C WS 0 1 100000"}, "[0]"},
        {"read-ahead", "RA", 2048, 4096, 0, 0, -1, 0, {"I RA 2048 8 1500", "C RA 2048 8 100000"}, "[0]"},
        {"metadata read", "RM", 4096, 8192, 0, 0, -1, 0, {"C RM 4096 16 100000"}, "[0]"},
        {"flush with FUA write",
         "WFS",
         96,
         4096,
         0,
         0,
         -1,
         0,
         {"D WFS 96 8 4000", "C WFS 96 8 100000"},
         "[0]"},
        {"discard", "D", 8192, 1048576, 0, 0, -1, 0, {"C D 8192 2048 100000"}, "[0]"},
        {"back merges grow the request",
         "W",
         1000,
         4096,
         2,
         0,
         -1,
         0,
         {"Q W 1008 8 -1", "M W 1008 8 -1", "M W 1016 8 -1", "I W 1000 24 1500", "C W 1000 24 100000"},
         "[0]"},
        {"front merge moves the start",
         "R",
         2000,
         4096,
         0,
         1,
         -1,
         0,
         {"F R 1992 8 -1", "I R 1992 16 1500", "C R 1992 16 100000"},
         "[0]"},
        {"error value on the completion", "R", 3000, 4096, 0, 0, -1, 5, {"C R 3000 8 100000"}, "[5]"},
    };
    CaptureWriter wr(dir_.path());
    uint64_t t = 0;
    for (const auto& row : rows) {
        blkcap::Io io;
        ASSERT_EQ(blkcap::rwbsToCategories(row.rwbs, &io.flags), 0) << row.note;
        // The first I/O starts at 0, so printed times, which are relative to the earliest record,
        // equal the times set here. A later start would shift every window computed below.
        io.queue_ns = t;
        io.sector = row.sector;
        io.bytes = row.bytes;
        io.back_merges = row.back;
        io.front_merges = row.front;
        io.complete_cpu = row.ccpu;
        io.error = row.error;
        io.pid = 4000;
        io.device = blkcap::makeDevice(8, 0);
        ASSERT_EQ(wr.addIo("sda", io), 0) << row.note;
        // One millisecond leaves ample room, as the slowest row completes little more than 100000
        // ns after it is queued.
        t += 1000000;
    }
    ASSERT_EQ(wr.finish(), 0);
    std::vector<Event> evs = events(blkparse(dir_, "sda"));
    for (size_t r = 0; r < sizeof rows / sizeof rows[0]; ++r) {
        SCOPED_TRACE(rows[r].note);
        // Half-open window of row r: row 2 owns 2000000 up to but not including 3000000 ns. This
        // rests on the I/Os having been added in table order.
        uint64_t from = r * 1000000ull, to = from + 1000000ull;
        for (const auto& want : rows[r].expected) {
            bool found = false;
            for (const auto& e : evs) {
                if (timeNs(e) < from || timeNs(e) >= to) continue;
                char got[96];
                // Builds the same text form as the expected strings. A missing size prints as 0
                // blocks, because parseEvent leaves that field at its default, and a missing
                // elapsed time prints as -1.
                std::snprintf(got, sizeof got, "%s %s %llu %u %lld", e.act, e.rwbs, e.sector, e.blocks,
                              e.hasElapsed ? static_cast<long long>(e.elapsed) : -1LL);
                if (want != got) continue;
                found = true;
                // The loop goes on after a match, so if several lines agree with the expectation,
                // the tail and CPU of each completion among them are checked.
                if (e.act[0] == 'C') {
                    EXPECT_EQ(e.tail, rows[r].completionTail);
                    EXPECT_EQ(e.cpu, rows[r].ccpu < 0 ? 0u : static_cast<unsigned>(rows[r].ccpu));
                }
            }
            EXPECT_TRUE(found) << "no line " << want;
        }
    }
}

// Compares raw lines instead of parsed events, because the column padding and the absence of a
// size are the point here. The sector 1040 must be missing from the insert line and present on the
// completion.
TEST_F(BlkCaptureWriter, ZeroByteFlushPrintsNoSizeAndOnlyTheSectorOnCompletion) {
    CaptureWriter wr(dir_.path());
    blkcap::Io io;
    io.flags = blkcap::kCatFlush | blkcap::kCatWrite | blkcap::kCatSync;
    io.sector = 1040;
    io.bytes = 0;
    io.device = blkcap::makeDevice(8, 0);
    ASSERT_EQ(wr.addIo("sda", io), 0);
    ASSERT_EQ(wr.finish(), 0);
    std::vector<std::string> out = lines(blkparse(dir_, "sda"));
    ASSERT_GE(out.size(), 5u);
    // The lines come in the order Q, G, I, D, C, so index 2 is the insert and index 4 the
    // completion.
    EXPECT_NE(out[2].find("I FWS (    1500) [unknown]"), std::string::npos) << out[2];
    EXPECT_NE(out[4].find("C FWS 1040 (  100000) [0]"), std::string::npos) << out[4];
}

// Checks both directions: text to category bits in the writer, and bits back to text in blkparse.
// The order of letters matters, since "WFS" and "FWS" have an F with a different meaning on each
// side of the W.
TEST_F(BlkCaptureWriter, RwbsTextsRoundTripThroughBlkparse) {
    const char* texts[] = {"R", "RS", "RA", "RM", "W", "WS", "WFS", "FWS", "WFSM", "D", "FN", "N"};
    CaptureWriter wr(dir_.path());
    uint64_t t = 0;
    for (const char* text : texts) {
        blkcap::Io io;
        ASSERT_EQ(blkcap::rwbsToCategories(text, &io.flags), 0) << text;
        // Without a direction bit blkparse prints R for any request with bytes.
        io.bytes = io.flags & (blkcap::kCatRead | blkcap::kCatWrite) ? 4096 : 0;
        io.queue_ns = t;
        // Spacing the I/Os keeps their completions in the order of the table, which lets the final
        // comparison cover order and count as well as the texts.
        t += 1000000;
        ASSERT_EQ(wr.addIo("sda", io), 0);
    }
    ASSERT_EQ(wr.finish(), 0);
    std::vector<std::string> got;
    for (const auto& e : events(blkparse(dir_, "sda")))
        if (e.act[0] == 'C') got.push_back(e.rwbs);
    EXPECT_EQ(got, std::vector<std::string>(std::begin(texts), std::end(texts)));
}

// The table covers empty text, a flush without a direction, an unknown letter, letters out of
// order ("SW", "WSF"), repeats ("RR", "RAA"), lower case and a blank. All must give EINVAL.
TEST(BlkCaptureRwbs, RefusesTextsBlkparseNeverPrints) {
    const char* bad[] = {"", "F", "X", "SW", "RR", "WSF", "RAA", "r", "W S"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        uint32_t cats = 0;
        EXPECT_EQ(blkcap::rwbsToCategories(text, &cats), EINVAL);
    }
    uint32_t action = 0;
    EXPECT_EQ(blkcap::actionFromLetters("Z", &action), EINVAL);
    // A two-letter action must be matched as a whole. The result holds the category together with
    // the action code, so it is compared with what makeAction builds.
    ASSERT_EQ(blkcap::actionFromLetters("UT", &action), 0);
    EXPECT_EQ(action, blkcap::makeAction(blkcap::kActUnplugTimer, blkcap::kCatQueue));
}

TEST_F(BlkCaptureWriter, ProcessNameRecordNamesTheLinesOfItsPidOnly) {
    CaptureWriter wr(dir_.path());
    blkcap::Io named, anonymous;
    named.pid = 100;
    named.comm = "dd";
    anonymous.pid = 101;
    // Queued a millisecond later, so its five lines follow the five of the named I/O and start at
    // index 5.
    anonymous.queue_ns = 1000000;
    anonymous.sector = 512;
    ASSERT_EQ(wr.addIo("sda", named), 0);
    ASSERT_EQ(wr.addIo("sda", anonymous), 0);
    ASSERT_EQ(wr.finish(), 0);
    std::vector<Event> evs = events(blkparse(dir_, "sda"));
    // Two I/Os with five lines each. The name record adds no line of its own.
    ASSERT_EQ(evs.size(), 10u);
    EXPECT_EQ(evs[0].seq, 1u) << "the notify record takes no sequence number";
    // Index 4 is left out because it is the completion, whose bracket holds the error value and
    // not a name.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(evs[i].tail, "[dd]") << i;
    // For a pid without a name record, blkparse prints "(null)" on the first line it meets and
    // "unknown" afterwards, so the two expectations differ on purpose.
    EXPECT_EQ(evs[5].tail, "[(null)]");
    EXPECT_EQ(evs[6].tail, "[unknown]");
    EXPECT_EQ(evs[9].tail, "[0]");
}

// The sequence numbers are checked with the order: they must follow the sorted times, 1 to 4, and
// not the order of the calls.
TEST_F(BlkCaptureWriter, FilesHoldRecordsInTimeOrderWhateverTheCallOrder) {
    CaptureWriter wr(dir_.path());
    const uint64_t times[] = {5000, 1000, 3000, 1000};
    for (size_t i = 0; i < 4; ++i) {
        blkcap::Record rec;
        rec.time_ns = times[i];
        rec.sector = i;  // identifies the call
        rec.bytes = 4096;
        rec.action = blkcap::makeAction(blkcap::kActQueue, blkcap::kCatQueue | blkcap::kCatRead);
        ASSERT_EQ(wr.add("sda", rec), 0);
    }
    ASSERT_EQ(wr.finish(), 0);
    std::vector<Event> evs = events(blkparse(dir_, "sda"));
    ASSERT_EQ(evs.size(), 4u);
    // The times by call are 5000, 1000, 3000 and 1000. Sorting gives calls 1 and 3 at 1000, then 2
    // at 3000, then 0 at 5000.
    const unsigned long long order[] = {1, 3, 2, 0};  // equal times keep the call order
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(evs[i].sector, order[i]) << i;
        EXPECT_EQ(evs[i].seq, i + 1);
    }
    EXPECT_EQ(timeNs(evs[0]), 0u) << "times are relative to the earliest record";
}

// Two reads go to CPU 0 and one write to CPU 1, so each CPU's summary has totals that cannot be
// confused with the other's.
TEST_F(BlkCaptureWriter, PerCpuSummaryFollowsTheLastEventLine) {
    CaptureWriter wr(dir_.path());
    for (uint32_t i = 0; i < 3; ++i) {
        blkcap::Io io;
        io.queue_ns = i * 1000000ull;
        io.sector = uint64_t{64} * i;
        io.flags = i < 2 ? blkcap::kCatRead : blkcap::kCatWrite;
        io.cpu = i < 2 ? 0 : 1;
        ASSERT_EQ(wr.addIo("sda", io), 0);
    }
    ASSERT_EQ(wr.finish(), 0);
    std::vector<std::string> out = lines(blkparse(dir_, "sda"));
    ASSERT_GT(out.size(), 16u);
    // Three I/Os of five lines fill indexes 0 to 14, so the summary must start at 15 with nothing
    // in between. The two reads of the default 4096 bytes make the 8KiB on the next line.
    EXPECT_EQ(out[15], "CPU0 (sda):");
    EXPECT_NE(out[16].find("Reads Queued:           2,        8KiB"), std::string::npos) << out[16];
    std::string all = blkparse(dir_, "sda");
    EXPECT_NE(all.find("CPU1 (sda):"), std::string::npos);
    EXPECT_NE(all.find("Writes Completed:        1,        4KiB"), std::string::npos);
}

TEST_F(BlkCaptureWriter, EmptyFilesGiveNoEventLineAndNoSummary) {
    CaptureWriter wr(dir_.path());
    // touch asks for a file without adding a record, which stands for a CPU that saw no I/O.
    ASSERT_EQ(wr.touch("sda", 0), 0);
    ASSERT_EQ(wr.touch("sda", 1), 0);
    ASSERT_EQ(wr.finish(), 0);
    // Calls the shell directly because the exit status is needed here, which the blkparse helper
    // does not hand back.
    dkmtest::RunResult r = dkmtest::runShell("blkparse -t sda", dir_.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(events(r.out).empty());
    EXPECT_EQ(r.out.find("CPU"), std::string::npos);
    EXPECT_NE(r.out.find("Events (sda): 0 entries"), std::string::npos);
    EXPECT_EQ(dkmtest::readFile(dir_.file("sda.blktrace.1")), "");
}

// Each row gets a new writer on the same folder, so one refusal cannot influence the next. The
// expected value is the errno that the call returns.
TEST(BlkCaptureWriterErrors, RefusesWhatItCannotWriteWhole) {
    TempDir dir;
    struct Row {
        const char* note;
        std::function<int(CaptureWriter&)> call;
        int expected;
    };
    const Row rows[] = {
        {"name with a slash", [](CaptureWriter& w) { return w.touch("a/b", 0); }, EINVAL},
        {"empty name", [](CaptureWriter& w) { return w.addIo("", blkcap::Io{}); }, EINVAL},
        {"front merge below sector 0",
         [](CaptureWriter& w) {
             blkcap::Io io;
             // Each front merge moves the start down by the piece size, here the default 8
             // sectors, so two merges from sector 8 would end at 8 - 16 = -8.
             io.sector = 8;
             io.front_merges = 2;
             return w.addIo("sda", io);
         },
         EINVAL},
        {"request over 4 GiB",
         [](CaptureWriter& w) {
             blkcap::Io io;
             // Two pieces of 2^31 bytes make 2^32, one more than a 32-bit byte count can hold,
             // though each piece alone fits.
             io.bytes = 1u << 31;
             io.back_merges = 1;
             return w.addIo("sda", io);
         },
         EINVAL},
        {"payload over 65535 bytes",
         [](CaptureWriter& w) {
             blkcap::Record rec;
             // One byte more than a 16-bit length can express.
             rec.pdu.assign(65536, 'x');
             return w.add("sda", rec);
         },
         EINVAL},
        {"record after finish",
         [](CaptureWriter& w) {
             // -1 can never equal EINVAL, so a failure of finish itself is not mistaken for the
             // refusal under test.
             if (w.finish()) return -1;
             return w.add("sda", blkcap::Record{});
         },
         EINVAL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        CaptureWriter w(dir.path());
        EXPECT_EQ(row.call(w), row.expected);
    }
    // The errno of the failed file creation must reach the caller unchanged, not be folded into
    // EINVAL.
    CaptureWriter missing(dir.file("no/such/folder"));
    EXPECT_EQ(missing.touch("sda", 0), ENOENT);
}

// The writer holds back a limited number of records to sort them. Once some have gone to the file,
// a record earlier than those can no longer be placed and must be refused.
TEST(BlkCaptureWriterErrors, RecordEarlierThanOneAlreadyWrittenIsRefused) {
    TempDir dir;
    CaptureWriter w(dir.path());
    blkcap::Record rec;
    rec.action = blkcap::makeAction(blkcap::kActQueue, blkcap::kCatQueue);
    // Past the hold limit, records not later than the current call are written.
    for (uint64_t i = 0; i <= CaptureWriter::kHoldLimit + 1; ++i) {
        // Rising times let the oldest records be released while the loop is still adding.
        rec.time_ns = 1000 + i;
        ASSERT_EQ(w.add("sda", rec), 0);
    }
    EXPECT_GT(w.recordsWritten(), 0u);
    rec.time_ns = 10;
    EXPECT_EQ(w.add("sda", rec), EINVAL);
    rec.cpu = 1;  // another file has nothing written yet
    EXPECT_EQ(w.add("sda", rec), 0);
    EXPECT_EQ(w.finish(), 0);
    // The loop adds kHoldLimit + 2 records, as it counts from 0 to kHoldLimit + 1 inclusive, and
    // the one on CPU 1 makes + 3. The refused record must not be counted.
    EXPECT_EQ(w.recordsWritten(), CaptureWriter::kHoldLimit + 3);
}

// --- the blkcapture command ------------------------------------------------

class BlkCaptureTool : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_BLKPARSE();
        // Unlike a missing blkparse, a missing tool fails the test, because it is built from this
        // project and its absence would hide everything below.
        ASSERT_TRUE(dkmtest::fileExists(dkmtest::binaryPath("tests/blkcapture")))
            << "build the blkcapture target";
    }
    // The tool runs inside the temporary folder, so "." as an argument means that folder. The
    // input string becomes its standard input, which is where the script command reads from.
    dkmtest::RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
        std::vector<std::string> argv{dkmtest::binaryPath("tests/blkcapture")};
        argv.insert(argv.end(), args.begin(), args.end());
        return dkmtest::runProgram(argv, dir_.path(), input);
    }
    TempDir dir_;
};

// The fixture's text was printed by the real blkparse; the same I/Os written
// by the tool must give it back byte for byte.
const char kSampleScript[] =
    "# the I/Os of tests/data/blkparse-t-sample.txt\n"
    "io sda 8,0 0 0.000000000 R 64 4096 pid=4000 c=6664039\n"
    "io sdb 8,16 1 0.009500456 WS 0 512 pid=4001 c=1619240\n"
    "io sda 8,1 0 0.012759706 RA 2048 512 pid=4002 c=8553358\n"
    "io sda 8,0 1 0.022319773 WFS 0 512 pid=4003 c=7315367\n"
    "io sdb 8,16 0 0.031495281 RM 0 4096 pid=4000 c=1561911\n"
    "io sda 8,1 1 0.035474651 D 96 512 pid=4001 c=2117052\n"
    "ev sda 8,1 1 0.037598003 M W 97 4096 pid=4001\n"
    "\n"
    "io sda 8,0 0 0.038634335 R 123457 1048576 pid=4002 c=1077872\n"
    "io sdb 8,16 1 0.042238952 WS 2048 65536 pid=4003 c=871970\n"
    "io sda 8,1 0 0.044144406 RA 0 1048576 pid=4000 c=2274302\n"
    "io sda 8,0 1 0.047739617 WFS 96 4096 pid=4001 c=2016225\n"
    "io sdb 8,16 0 0.052256627 RM 64 1048576 pid=4002 c=3072085\n"
    "io sda 8,1 1 0.055867158 D 2048 1048576 pid=4003 c=3191952\n"
    "io sda 8,0 0 0.060727258 R 0 1048576 pid=4000 c=1093424\n"
    "io sdb 8,16 1 0.064294014 WS 0 1048576 pid=4001 c=3495413\n";

TEST_F(BlkCaptureTool, ScriptReproducesTheRealSampleByteForByte) {
    dkmtest::RunResult r = run({"script", "."}, kSampleScript);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want = dkmtest::readFile(dkmtest::sourcePath("tests/data/blkparse-t-sample.txt"));
    // Without this check, a missing sample file and an empty output could compare as equal.
    ASSERT_FALSE(want.empty());
    // Both captures are merged in one run, so this also covers the order of events across devices
    // and the summary at the end.
    EXPECT_EQ(dkmtest::runShell("blkparse -t sda sdb", dir_.path()).out, want);
}

// The start time 1000 is a whole number of nanoseconds, while 0.000002000 is in seconds. If 1000
// were seconds, the P event would be printed first and not seventh.
TEST_F(BlkCaptureTool, ScriptNamesProcessesCreatesEmptyFilesAndTakesKeys) {
    const char script[] =
        "name sda 8,0 0 0 77 fio\n"
        "io sda 8,0 0 1000 W 800 4096 pid=77 g=100 i=200 d=300 c=400 merge=1 ccpu=1 err=3\n"
        "ev sda 8,0 0 0.000002000 P N 0 0 pid=77\n"
        "empty sdb 0\n";
    dkmtest::RunResult r = run({"script", "."}, script);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dkmtest::fileExists(dir_.file("sdb.blktrace.0")));
    std::vector<Event> evs = events(blkparse(dir_, "sda"));
    // Five lines for the I/O, two more for its back merge and one for the P event. The name record
    // and the empty file print nothing.
    ASSERT_EQ(evs.size(), 8u);
    EXPECT_STREQ(evs[0].act, "Q");
    EXPECT_EQ(evs[0].tail, "[fio]");
    EXPECT_STREQ(evs[4].act, "I");
    // The merge doubles the 4096 bytes, giving 2 * 8 blocks.
    EXPECT_EQ(evs[4].blocks, 16u);
    EXPECT_EQ(evs[4].elapsed, 200u);
    EXPECT_STREQ(evs[5].act, "D");
    EXPECT_EQ(evs[5].elapsed, 300u);
    EXPECT_STREQ(evs[6].act, "P");
    EXPECT_STREQ(evs[7].act, "C");
    // ccpu=1 puts the completion in the file of CPU 1, and blkparse still has to pair it with the
    // issue on CPU 0 to print the elapsed 400.
    EXPECT_EQ(evs[7].cpu, 1u);
    EXPECT_EQ(evs[7].elapsed, 400u);
    EXPECT_EQ(evs[7].tail, "[3]");
}

// Each entry breaks one rule: category text, device form, action letter, unknown key, more than
// nine fraction digits, unknown command. The comment in front makes the bad text the second line,
// which shows that comments are counted too.
TEST_F(BlkCaptureTool, BadScriptLineNamesItsLineNumber) {
    const char* bad[] = {"io sda 8,0 0 0 X 0 4096\n",
                         "io sda 8 0 0 R 0 4096\n",
                         "ev sda 8,0 0 0 Z R 0 0\n",
                         "io sda 8,0 0 0 R 0 4096 color=red\n",
                         "io sda 8,0 0 0.1234567891 R 0 4096\n",
                         "frobnicate\n"};
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        dkmtest::RunResult r = run({"script", "."}, std::string("# ok\n") + line);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("line 2:"), std::string::npos) << r.err;
    }
}

TEST_F(BlkCaptureTool, GenerateIsDeterministicAndEveryIoIsTracked) {
    const std::vector<std::string> args{"--ios", "2000", "--devs", "sda=8,0:sdb=8,16", "--cpus", "2"};
    // Uses EXPECT and not ASSERT because the lambda returns a value, and a fatal assertion can
    // only return from a void function.
    auto gen = [&](const std::string& sub, const char* seed) {
        std::string folder = dir_.file(sub);
        mkdir(folder.c_str(), 0755);
        std::vector<std::string> a{"generate", folder};
        a.insert(a.end(), args.begin(), args.end());
        a.insert(a.end(), {"--seed", seed});
        EXPECT_EQ(run(a).status, 0);
        return dkmtest::runShell("blkparse -t sda sdb 2>/dev/null", folder).out;
    };
    // The two runs with seed 7 write to different folders, so equality also shows that the folder
    // has no influence on the output.
    std::string first = gen("a", "7"), again = gen("b", "7"), other = gen("c", "8");
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    std::vector<Event> evs = events(first);
    size_t completions = 0;
    uint64_t last = 0;
    bool devs[2] = {}, cpus[2] = {};
    for (const auto& e : evs) {
        // Starting from 0, the printed times may repeat but never go back across the merged files.
        EXPECT_GE(timeNs(e), last);
        last = timeNs(e);
        // The comparisons serve as indexes: minor 16 marks slot 1 and anything else slot 0, and
        // likewise for CPU 1. At the end all four slots must be set.
        devs[e.minor == 16] = cpus[e.cpu == 1] = true;
        bool timed = e.act[0] == 'I' || e.act[0] == 'D' || e.act[0] == 'C';
        if (timed) {
            ASSERT_TRUE(e.hasElapsed) << e.act;
            // At most 5 ms is accepted. A larger value would mean that blkparse paired the line
            // with the wrong earlier event.
            ASSERT_LT(e.elapsed, 5000001u) << "elapsed time of an untracked I/O";
        }
        completions += e.act[0] == 'C';
    }
    EXPECT_EQ(completions, 2000u);
    // 2000 I/Os of at least five lines each; merges can only add to that.
    EXPECT_GE(evs.size(), 10000u);
    EXPECT_TRUE(devs[0] && devs[1] && cpus[0] && cpus[1]);
}

// Covers a missing command, missing arguments, an option without its value, a value that is not a
// number, a device without numbers and a zero CPU count. All share one outcome: status 1 and the
// usage text.
TEST_F(BlkCaptureTool, WrongArgumentsPrintUsage) {
    const std::vector<std::vector<std::string>> bad = {{},
                                                       {"script"},
                                                       {"generate", "."},
                                                       {"generate", ".", "--ios"},
                                                       {"generate", ".", "--ios", "x"},
                                                       {"generate", ".", "--ios", "5", "--devs", "sda"},
                                                       {"generate", ".", "--ios", "5", "--cpus", "0"}};
    for (const auto& args : bad) {
        dkmtest::RunResult r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("usage: blkcapture"), std::string::npos);
    }
}

// --- the stand-in tracer ---------------------------------------------------

class FakeBlktrace : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dkmtest::fileExists(exe())) << "build the fake_blktrace target"; }
    std::string exe() const { return dkmtest::binaryPath("fakebin/blktrace"); }
    dkmtest::RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        std::vector<std::string> argv{exe()};
        argv.insert(argv.end(), args.begin(), args.end());
        return dkmtest::runProgram(argv, dir_.path(), "", env);
    }
    // Starts the tracer without waiting, its ready file announcing the capture.
    pid_t start(const std::vector<std::string>& args, std::vector<std::string> env) {
        const std::string path = exe();
        // The entries point into the strings of args, which have to stay unchanged until execv.
        // The vector is filled before the fork, so the child does not allocate for it.
        std::vector<char*> argv{const_cast<char*>("blktrace")};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            // _exit leaves the child without running the exit handlers or flushing the output
            // buffers copied from the test process. 126 and 127 keep a failed chdir and a failed
            // exec apart in the status.
            if (chdir(dir_.path().c_str()) != 0) _exit(126);
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, 1);
            // putenv stores the pointer and not a copy, so the strings must live until execv.
            // Taking env by value gives the child writable strings that do.
            for (auto& e : env) putenv(e.data());
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        return pid;
    }
    // Exit status, or -1 when it has not ended within five seconds (then killed).
    int reap(pid_t pid) {
        // A death by signal comes back as 128 plus its number, for example 130 for SIGINT, so it
        // cannot pass for a clean exit with 0.
        int st = 0;
        // 500 polls of 10 ms make up the five seconds.
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid, &st, WNOHANG) == pid)
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        // This wait may block, as SIGKILL cannot be caught; it collects the child so that no
        // zombie is left behind.
        waitpid(pid, &st, 0);
        return -1;
    }
    TempDir dir_;
};

TEST_F(FakeBlktrace, RunTimeCaptureWritesTheDocumentedIos) {
    SKIP_WITHOUT_BLKPARSE();
    // The disks are ordinary empty files, so their device numbers have to come from
    // FAKE_BLKTRACE_DEVNUM, whose entries are separated by colons and match the devices in order.
    dkmtest::writeFile(dir_.file("disk0"), "");
    dkmtest::writeFile(dir_.file("disk1"), "");
    auto t0 = std::chrono::steady_clock::now();
    dkmtest::RunResult r = run({"-d", dir_.file("disk0"), dir_.file("disk1"), "-w", "1"},
                               {"FAKE_BLKTRACE_DEVNUM=7,0:7,1", "FAKE_BLKTRACE_IOS=5"});
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(r.status, 0) << r.err;
    // The lower bound shows that the run time is really waited out; the upper one leaves room for
    // a slow machine.
    EXPECT_GE(secs, 0.9);
    EXPECT_LT(secs, 4.0);
    for (const char* f : {"disk0.blktrace.0", "disk0.blktrace.1", "disk1.blktrace.0", "disk1.blktrace.1"})
        EXPECT_TRUE(dkmtest::fileExists(dir_.file(f))) << f;
    std::vector<Event> done;
    for (const auto& e : events(blkparse(dir_, "disk0 disk1")))
        if (e.act[0] == 'C') done.push_back(e);
    ASSERT_EQ(done.size(), 10u);
    const unsigned n = 2;
    // The I/Os alternate between the devices, so the completion of I/O i on device k is at index i
    // * 2 + k. The longest service time is 3 ms and the starts are 10 ms apart, so completions
    // keep that order.
    for (unsigned i = 0, at = 0; i < 5; ++i) {
        for (unsigned k = 0; k < n; ++k, ++at) {
            SCOPED_TRACE("I/O " + std::to_string(i) + " of device " + std::to_string(k));
            const Event& e = done[at];
            uint64_t s = (1 + i % 3) * 1000000ull;
            EXPECT_EQ(e.major, 7u);
            EXPECT_EQ(e.minor, k);
            // Issue comes 6000 ns after queueing, and s is counted from the issue. For i = 4 and k
            // = 1 the start is 90 ms and s is 2 ms, which gives 92006000 ns.
            EXPECT_EQ(timeNs(e), 10000000ull * (i * n + k) + 6000 + s);
            EXPECT_EQ(e.elapsed, s);
            EXPECT_STREQ(e.rwbs, i % 2 ? "W" : "R");
            EXPECT_EQ(e.sector, 2048 + 128ull * i);
            EXPECT_EQ(e.blocks, (1 + i % 4) * 8);
            // The CPU changes after every second I/O: 0, 0, 1, 1, 0 for i from 0 to 4.
            EXPECT_EQ(e.cpu, (i / 2) % 2);
            EXPECT_EQ(e.pid, 4000 + k);
        }
    }
}

TEST_F(FakeBlktrace, SignalEndsTheCaptureAndFilesAreWritten) {
    struct Row {
        const char* note;
        int sig;
        std::vector<std::string> args;
    };
    const Row rows[] = {
        {"SIGINT without run time", SIGINT, {"-d", "/dev/sda"}},
        {"SIGTERM without run time", SIGTERM, {"-d", "/dev/sda"}},
        {"SIGINT before the run time ends", SIGINT, {"-d", "/dev/sda", "-w", "30"}},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        // A new name for each row, because a ready file left by the row before would end the wait
        // at once.
        std::string ready = dir_.file("ready-" + std::to_string(n++));
        pid_t pid = start(row.args, {"FAKE_BLKTRACE_DEVNUM=8,0", "FAKE_BLKTRACE_READY=" + ready});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(dkmtest::waitForFile(ready, 5000));
        // The files are complete before the capture waits: a caller whose shell
        // dies of the same Ctrl+C may read them while the tracer is still ending.
        std::string before = dkmtest::readFile(dir_.file("sda.blktrace.0"));
        // A size that is a multiple of the record size shows that no record was cut off while the
        // file was read.
        EXPECT_EQ(before.size() % blkcap::kRecordSize, 0u);
        EXPECT_GE(before.size(), 10 * blkcap::kRecordSize);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // WNOHANG returns 0 only while the child is still running, so this proves that the signal
        // below is what ends it.
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the capture ended by itself";
        kill(pid, row.sig);
        // Status 0 means the tracer handles the signal; dying of it would give 130 or 143.
        EXPECT_EQ(reap(pid), 0);
        // The signal must neither add to the file nor rewrite it with other content.
        EXPECT_EQ(dkmtest::readFile(dir_.file("sda.blktrace.0")), before);
        EXPECT_TRUE(dkmtest::fileExists(dir_.file("sda.blktrace.1")));
        (void)!system(("rm -f '" + dir_.path() + "'/sda.blktrace.*").c_str());
    }
}

// The rows share one folder that is not cleared in between, so the row that leaves files has to
// stay last. A refusal placed after it would find sda.blktrace.0 already there.
TEST_F(FakeBlktrace, ModesAndRefusals) {
    struct Row {
        const char* note;
        std::vector<std::string> args, env;
        int status;
        const char* err;  // part of stderr
        bool files;
    };
    const Row rows[] = {
        {"no arguments", {}, {}, 1, "Usage: blktrace", false},
        {"fail mode",
         {"-d", "/dev/sda", "-w", "1"},
         {"FAKE_BLKTRACE_MODE=fail", "FAKE_BLKTRACE_DEVNUM=8,0"},
         1,
         "capture failed",
         false},
        {"missing device path",
         {"-d", "/dev/no-such-disk", "-w", "1"},
         {},
         1,
         "Invalid path /dev/no-such-disk specified: 2/",
         false},
        {"not a block device", {"-d", "/tmp", "-w", "1"}, {}, 1, "/tmp is not a block device", false},
        {"bad run time",
         {"-d", "/dev/sda", "-w", "x"},
         {"FAKE_BLKTRACE_DEVNUM=8,0"},
         1,
         "Usage: blktrace",
         false},
        {"unknown option",
         {"-o", "out", "-d", "/dev/sda"},
         {"FAKE_BLKTRACE_DEVNUM=8,0"},
         1,
         "Usage: blktrace",
         false},
        {"empty mode",
         {"-d", "/dev/sda", "-w", "1"},
         {"FAKE_BLKTRACE_MODE=empty", "FAKE_BLKTRACE_DEVNUM=8,0"},
         0,
         "",
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        dkmtest::RunResult r = run(row.args, row.env);
        EXPECT_EQ(r.status, row.status);
        // An empty expected text is found in any output, so the last row makes no claim about
        // stderr.
        EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
        EXPECT_EQ(dkmtest::fileExists(dir_.file("sda.blktrace.0")), row.files);
    }
    // Reads the files left by the empty mode. Only this part needs blkparse, so the rest of the
    // test runs without it.
    if (haveBlkparse()) {
        dkmtest::RunResult parsed = dkmtest::runShell("blkparse -t sda", dir_.path());
        EXPECT_EQ(parsed.status, 0);
        EXPECT_TRUE(events(parsed.out).empty()) << parsed.out;
    }
}

TEST_F(FakeBlktrace, RecordsItsArgumentsRunAsTheProfilerRunsIt) {
    std::string argsFile = dir_.file("args.txt");
    std::string fakebin = dkmtest::binaryPath("fakebin");
    std::vector<std::string> env{"PATH=" + fakebin + ":/usr/bin:/bin", "FAKE_BLKTRACE_ARGS=" + argsFile,
                                 "FAKE_BLKTRACE_DEVNUM=8,0:8,16", "FAKE_BLKTRACE_IOS=1"};
    const char* commands[] = {"blktrace >/dev/null 2>&1",
                              "blktrace -d /dev/sda /dev/sdb  -w 1 >/dev/null 2>&1"};
    const int statuses[] = {1, 0};
    for (int i = 0; i < 2; ++i) {
        // Going through a shell tests the lookup in PATH and the splitting of the command line,
        // which the run helper with its full path would bypass.
        dkmtest::RunResult r = dkmtest::runProgram({"/bin/sh", "-c", commands[i]}, dir_.path(), "", env);
        EXPECT_EQ(r.status, statuses[i]) << commands[i];
    }
    // Each run appends one line, including the one that is refused: no arguments give the empty
    // first line. The double blank in the command is gone because the shell had already split the
    // words.
    EXPECT_EQ(dkmtest::readFile(argsFile), "\n-d /dev/sda /dev/sdb -w 1\n");
    EXPECT_TRUE(dkmtest::fileExists(dir_.file("sdb.blktrace.1")));
}

TEST_F(FakeBlktrace, TakesDeviceNumbersOfARealBlockDevice) {
    SKIP_WITHOUT_BLKPARSE();
    std::string path;
    struct stat st;
    for (const char* p : {"/dev/vda", "/dev/sda", "/dev/nvme0n1", "/dev/xvda", "/dev/loop0"}) {
        // stat follows links, so the numbers are those of the device itself.
        if (stat(p, &st) == 0 && S_ISBLK(st.st_mode)) {
            path = p;
            break;
        }
    }
    if (path.empty()) GTEST_SKIP() << "no block device found";
    // FAKE_BLKTRACE_DEVNUM is left out, which makes the tracer take the numbers from the device.
    ASSERT_EQ(run({"-d", path, "-w", "1"}, {"FAKE_BLKTRACE_IOS=1"}).status, 0);
    // Drops the five characters of "/dev/", as the capture files are named after the device alone.
    std::vector<Event> evs = events(blkparse(dir_, path.substr(5)));
    ASSERT_EQ(evs.size(), 5u);
    EXPECT_EQ(evs[4].major, major(st.st_rdev));
    EXPECT_EQ(evs[4].minor, minor(st.st_rdev));
}

}  // namespace
