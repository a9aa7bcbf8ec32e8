// The live conversion against the capture-file reader: the same block I/O
// generated once as capture files and once as the pages the kernel's per-CPU
// trace buffers hand out, read through a scripted source (pages per CPU and
// round, a clock per round, the end after the script), must give the same
// profile. The rows vary what the merge across CPUs has to hold together:
// buffers read a round behind, a buffer too full to read empty in one round,
// pages larger than 4 KiB. Beside them: events of unlisted devices and of
// other kinds, a CPU whose buffer cannot be read, the end of the capture
// (called once, its losses reported, the events recorded until then read),
// and the counts of pages after lost events, damaged pages and events out
// of order. The comparison and the unreadable CPU run both with the source
// read directly and through the reading process (rings of the capture's
// size and of a few pages, which the reader fills faster than they empty).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "blk_capture_writer.h"
#include "conversion/conversion_fixture.h"
#include "dkm_conversion_state.h"
#include "dkm_err.h"
#include "dkm_live_capture.h"
#include "dkm_live_reader.h"
#include "dkm_profiler_writer.h"
#include "ksq_reset.h"
#include "ksq_trace.h"
#include "trace_pages.h"

namespace {

using dkmtest::Request;
using tracepages::Event;
using tracepages::PageBuilder;

constexpr U32 kSda = blkcap::makeDevice(8, 0), kSdb = blkcap::makeDevice(8, 16),
              kSdc = blkcap::makeDevice(8, 32);  // sdc: not listed
const U32 kListed[] = {kSda, kSdb};
const char kPartitions[] =
    "major minor  #blocks  name\n\n"
    "   8        0  500000 sda\n   8       16  500000 sdb\n   8       32  500000 sdc\n";
constexpr U64 kBoot = 7200000000000ull;  // the trace clock when the I/O begins: two hours after boot
constexpr U64 kMs = 1000000;

// ---- The I/O, both ways ---------------------------------------------------------------

// One block event at its time on its CPU.
struct Timed {
    U64 time;  // ns from the start of the I/O
    U32 cpu;
    Event e;
    const char* blkparseRwbs;  // the same request's RWBS as a block trace shows it
    U32 bytes;                 // the record's bytes (nr_sector * 512)
};

// Request kinds; columns: the kernel's RWBS, the block trace's, bytes.
struct Kind {
    const char* kernel;
    const char* blkparse;
    U32 bytes;
};
const Kind kKinds[] = {
    {"R", "R", 4096},      {"W", "W", 8192}, {"WS", "WS", 4096},  {"RA", "RA", 131072}, {"RM", "RM", 4096},
    {"FWS", "FWS", 4096},  {"FF", "FN", 0},  {"D", "D", 1048576}, {"R", "R", 65536},    {"WFS", "WFS", 8192},
    {"WSM", "WSM", 16384}, {"W", "W", 4096}, {"DE", "D", 524288}, {"R", "R", 16384},    {"W", "W", 32768},
};
static_assert(sizeof kKinds / sizeof kKinds[0] == 15, "kind rows");

struct Lcg {
    uint64_t state;
    uint32_t below(uint32_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33) % n;
    }
};

// How the I/O is spread: `ios` requests on `cpus` CPUs (`cpu0Percent` of
// them on CPU 0, the rest spread evenly), one in ten on the unlisted sdc.
struct Spread {
    U32 ios;
    U32 cpus;
    U32 cpu0Percent;
};

// Each request: G, sometimes a front merge, I, D on its CPU, C on the same
// or another CPU. Times are such that no two events share one (I/O i starts
// at 10 µs * i; the offsets of G, F, I, D and C differ modulo 10 µs, and the
// completions' by 3 ns * i), so that the order of the merged events is the
// time order alone.
std::vector<Timed> generate(const Spread& s, uint64_t seed) {
    Lcg rng{seed};
    std::vector<Timed> out;
    for (U32 i = 0; i < s.ios; ++i) {
        const Kind& k = kKinds[rng.below(15)];
        const U32 d = rng.below(10);
        const U32 dev = d == 0 ? kSdc : d < 5 ? kSda : kSdb;
        const U32 cpu = s.cpus == 1 || rng.below(100) < s.cpu0Percent ? 0 : 1 + rng.below(s.cpus - 1);
        const U32 completeCpu = rng.below(4) == 0 ? rng.below(s.cpus) : cpu;
        const U32 pid = 300 + rng.below(7);
        const char* comm = pid % 2 ? "fio" : "kworker/u8:2";
        U64 sector = 4096 + 256ull * i;
        U32 sectors = k.bytes / 512;
        const U64 g = 10000ull * i;
        out.push_back(
            {g, cpu, {DKM_TRACE_GETRQ, pid, dev, sector, sectors, k.kernel, comm, 0}, k.blkparse, k.bytes});
        if (k.bytes && k.bytes <= 65536 &&
            rng.below(6) == 0) {  // a bio put in front: the request starts 8 earlier
            sector -= 8;
            sectors += 8;
            out.push_back({g + 700,
                           cpu,
                           {DKM_TRACE_FRONTMERGE, pid, dev, sector, 8, k.kernel, comm, 0},
                           k.blkparse,
                           4096});
        }
        const U64 in = g + 1501, dispatch = in + 4003;
        const U64 complete = dispatch + 100007 + 20000ull * rng.below(4) + 3ull * i;
        out.push_back({in,
                       cpu,
                       {DKM_TRACE_INSERT, pid, dev, sector, sectors, k.kernel, comm, 0},
                       k.blkparse,
                       sectors * 512});
        out.push_back({dispatch,
                       cpu,
                       {DKM_TRACE_ISSUE, pid, dev, sector, sectors, k.kernel, comm, 0},
                       k.blkparse,
                       sectors * 512});
        const int32_t error = rng.below(50) == 0 ? -5 : 0;
        out.push_back({complete,
                       completeCpu,
                       {DKM_TRACE_COMPLETE, 0, dev, sector, sectors, k.kernel, nullptr, error},
                       k.blkparse,
                       sectors * 512});
    }
    std::stable_sort(out.begin(), out.end(), [](const Timed& a, const Timed& b) { return a.time < b.time; });
    return out;
}

// The events of the listed devices as capture files in `folder`, as a
// block trace writes them (every CPU's file made, empty or not).
void writeCapture(const std::string& folder, const std::vector<Timed>& events, U32 cpus,
                  const std::vector<U32>& leftOutCpus = {}) {
    static const char* const kLetters[] = {"G", "I", "D", "C", "F"};
    blkcap::CaptureWriter w(folder);
    for (U32 cpu = 0; cpu < cpus; ++cpu) {
        ASSERT_EQ(0, w.touch("sda", cpu));
        ASSERT_EQ(0, w.touch("sdb", cpu));
    }
    for (const Timed& t : events) {
        if (t.e.dev == kSdc) continue;
        if (std::find(leftOutCpus.begin(), leftOutCpus.end(), t.cpu) != leftOutCpus.end()) continue;
        blkcap::Record r;
        uint32_t cats = 0;
        ASSERT_EQ(0, blkcap::actionFromLetters(kLetters[t.e.kind], &r.action));
        ASSERT_EQ(0, blkcap::rwbsToCategories(t.blkparseRwbs, &cats));
        r.action |= cats << 16;
        r.time_ns = t.time;
        r.sector = t.e.sector;
        r.bytes = t.bytes;
        r.pid = t.e.pid;
        r.device = t.e.dev;
        r.cpu = t.cpu;
        r.error = static_cast<uint16_t>(t.e.error);
        ASSERT_EQ(0, w.add(t.e.dev == kSda ? "sda" : "sdb", r));
    }
    ASSERT_EQ(0, w.finish());
}

// What a scripted source hands out: per CPU and round, the pages read in
// that round (then "empty for now"); the clock of each round.
struct Script {
    std::vector<std::vector<std::vector<std::string>>> pages;  // [cpu][round]
    std::vector<U64> clock;                                    // [round]
};

// How the pages are read: rounds of `stepNs` (0: one round reads all), CPU
// 1's buffer read `lagNs` behind the others, pages of `pageSize` bytes.
struct Reading {
    U64 stepNs;
    U64 lagNs;
    size_t pageSize;
};

// One CPU's events as the kernel writes them into its buffer's pages: a
// page closed when the next event would not fit or a new round begins.
class CpuPages {
public:
    CpuPages(size_t pageSize, std::vector<std::vector<std::string>>* rounds)
        : pageSize_(pageSize), rounds_(rounds) {}
    ~CpuPages() { close(); }
    CpuPages(const CpuPages&) = delete;
    CpuPages& operator=(const CpuPages&) = delete;

    // Every fifth event in the long form, events of another kind in between,
    // a time extend where a delta needs more than 27 bits.
    void add(size_t round, U64 when, const Timed& t) {
        const size_t need = 8 + 8 + tracepages::eventData(t.e).size() + 4 + other_.size() + 4;
        if (round != round_ || (open_ && page_.length() + need > pageSize_ - 16)) close();
        round_ = round;
        if (!open_) {
            at_ = when - t.time % 7;
            page_ = PageBuilder(at_);
            open_ = true;
        }
        const U64 delta = when - at_;
        const bool longForm = t.e.sector % 5 == 0;
        if (delta >= (1u << 27)) {
            page_.timeExtend(delta).event(0, t.e, longForm);
        } else {
            page_.event(static_cast<U32>(delta), t.e, longForm);
        }
        if (t.e.sector % 3 == 0) page_.data(0, other_);
        at_ = when;
    }

private:
    void close() {
        if (open_) (*rounds_)[round_].push_back(page_.page(pageSize_));
        open_ = false;
    }

    const size_t pageSize_;
    std::vector<std::vector<std::string>>* rounds_;
    const std::string other_ = tracepages::otherEventData(321, 30);
    PageBuilder page_{0};
    U64 at_ = 0;
    size_t round_ = 0;
    bool open_ = false;
};

// The events as pages: each CPU's in time order, a round reading those
// written before its clock (less the CPU's lag: CPU 1's).
Script pagesOf(const std::vector<Timed>& events, U32 cpus, const Reading& how) {
    const U64 last = events.empty() ? 0 : events.back().time;
    const size_t rounds = how.stepNs ? static_cast<size_t>((last + how.lagNs) / how.stepNs) + 2 : 1;
    Script s;
    for (size_t r = 0; r < rounds; ++r)
        s.clock.push_back(kBoot + (how.stepNs ? how.stepNs * (r + 1) : last + 1000 * kMs));
    s.pages.assign(cpus, std::vector<std::vector<std::string>>(rounds));
    for (U32 cpu = 0; cpu < cpus; ++cpu) {
        const U64 lag = cpu == 1 ? how.lagNs : 0;
        CpuPages pages(how.pageSize, &s.pages[cpu]);
        for (const Timed& t : events) {
            if (t.cpu != cpu) continue;
            const U64 when = kBoot + t.time;
            size_t r = 0;  // the first round whose clock is past the event (and the lag)
            while (r + 1 < rounds && when + lag >= s.clock[r]) ++r;
            pages.add(r, when, t);
        }
    }
    return s;
}

// ---- The scripted source ------------------------------------------------------------------

struct Fake {
    Script script;
    std::vector<size_t> round, page;  // per CPU: where its reads stand
    std::vector<bool> failing;        // CPUs whose buffer cannot be read
    size_t endAtRound = 0;            // should_end from this round on
    size_t shouldEndCalls = 0;
    int endCalls = 0;
    bool readAfterEnd = false;  // a page was read after end_capture
    U64 losses = 0;
    int idles = 0;
    size_t pagesRead = 0, exitAfterPages = 0;  // the reading process ends there (0: never)
    // Read by another process (the reading process), the capture ends once
    // that process has read every CPU's script: the CPUs it finished, in
    // memory both share.
    bool endWhenRead = false;
    std::atomic<U32>* cpusRead = nullptr;
    std::vector<bool> counted;  // per CPU: in cpusRead

    explicit Fake(Script s, U32 cpus)
        : script(std::move(s)), round(cpus), page(cpus), failing(cpus), counted(cpus) {
        endAtRound = script.clock.size();
        void* shared = mmap(nullptr, sizeof(std::atomic<U32>), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared != MAP_FAILED) cpusRead = new (shared) std::atomic<U32>(0);
    }
    ~Fake() {
        if (cpusRead) (void)munmap(cpusRead, sizeof(std::atomic<U32>));
    }
    Fake(const Fake&) = delete;
    Fake& operator=(const Fake&) = delete;

    void countRead(U32 cpu) {
        if (counted[cpu] || !cpusRead) return;
        counted[cpu] = true;
        cpusRead->fetch_add(1);
    }

    // A CPU's round ends at its clock: read empty then.
    static ssize_t readPage(void* ctx, U32 cpu, void* buf, size_t room, U64* emptyAt) {
        Fake* f = static_cast<Fake*>(ctx);
        if (f->failing[cpu]) {
            f->countRead(cpu);
            return -1;
        }
        const auto& rounds = f->script.pages[cpu];
        *emptyAt = f->script.clock[std::min(f->round[cpu], f->script.clock.size() - 1)];
        if (f->round[cpu] >= rounds.size()) {
            f->countRead(cpu);
            return 0;
        }
        const auto& pages = rounds[f->round[cpu]];
        if (f->page[cpu] == pages.size()) {
            ++f->round[cpu];
            f->page[cpu] = 0;
            return 0;
        }
        if (f->exitAfterPages && f->pagesRead++ == f->exitAfterPages) _exit(3);
        const std::string& p = pages[f->page[cpu]++];
        const size_t n = std::min(room, p.size());
        std::memcpy(buf, p.data(), n);
        if (f->endCalls) f->readAfterEnd = true;
        return static_cast<ssize_t>(n);
    }
    static bool shouldEnd(void* ctx) {
        Fake* f = static_cast<Fake*>(ctx);
        if (f->endWhenRead) return f->cpusRead->load() == f->round.size();
        return f->shouldEndCalls++ >= f->endAtRound;
    }
    static U64 endCapture(void* ctx) {
        Fake* f = static_cast<Fake*>(ctx);
        ++f->endCalls;
        return f->losses;
    }
    static void idle(void* ctx, U64) { ++static_cast<Fake*>(ctx)->idles; }

    dkm_live_source_t source(size_t pageSize) {
        dkm_live_source_t s{};
        EXPECT_TRUE(dkm_trace_parse_header_page(tracepages::kHeaderPage, &s.formats));
        for (int k = 0; k < DKM_TRACE_KINDS; ++k)
            EXPECT_TRUE(dkm_trace_parse_event_format(tracepages::kEventFormats[k], &s.formats.events[k]));
        s.cpus = static_cast<U32>(round.size());
        s.devices = 2;
        s.device_numbers = kListed;
        s.read_page = readPage;
        s.page_size = pageSize;
        s.should_end = shouldEnd;
        s.end_capture = endCapture;
        s.idle = idle;
        s.ctx = this;
        return s;
    }
};

// ---- Conversions ---------------------------------------------------------------------------

struct Outcome {
    S32 result = -1;
    std::string profile;  // the header's clock times masked
    size_t records = 0;
    std::string log;
};

class LiveCapture : public dkmtest::ConversionTest {
protected:
    void SetUp() override {
        dkmtest::ConversionTest::SetUp();
        dkmtest::writeFile("parts.txt", kPartitions);
    }
    void TearDown() override {
        ksq_trace_reset_for_test();
        dkmtest::ConversionTest::TearDown();
    }

    // One conversion from a fresh process's state: of the capture files in
    // "cap" (manual mode), or of `live` (automatic mode).
    static Outcome convert(dkm_live_source_t* live, S32 cpuLevel = 0) {
        ksq_infra_reset_for_test();
        dkm_writer_reset_for_test();
        std::remove("dkmp.log");
        std::remove("profile.dt");
        ksq_trace_init(2);
        (void)ksq_trace_set_file("dkmp.log");
        Request req({"sda", "sdb"}, {100, 100}, DKM_LINUX);
        req.setProc("parts.txt");
        req.get()->cpu = cpuLevel;
        if (live)
            req.get()->live = live;
        else
            req.setTrace("cap");
        std::srand(1);  // the profile's unique id
        Outcome o;
        testing::internal::CaptureStdout();
        o.result = dkm_profiler_reader(req.get(), live ? DKM_PROFILER_AUTO_MODE : DKM_PROFILER_MANUAL_MODE);
        testing::internal::GetCapturedStdout();
        ksq_trace_reset_for_test();
        o.log = dkmtest::readFile("dkmp.log");
        if (dkmtest::fileExists("profile.dt")) {
            const std::string bytes = dkmtest::readFile("profile.dt");
            o.profile = dkmtest::maskProfileTimes(bytes);
            o.records = dkmtest::parseProfile(bytes, 2).records.size();
        }
        return o;
    }

    // The conversion of `fake`'s pages read directly (`ringBytes` 0) or
    // through the reading process with rings of `ringBytes`.
    static Outcome convertThrough(Fake* fake, size_t pageSize, size_t ringBytes, bool* readerDied = nullptr) {
        dkm_live_source_t inner = fake->source(pageSize);
        if (ringBytes == 0) return convert(&inner);
        fake->endWhenRead = true;
        dkm_live_source_t outer;
        dkm_live_reader_t* reader = dkm_live_reader_start(&inner, ringBytes, &outer);
        if (!reader) {
            ADD_FAILURE() << "no reading process: " << std::strerror(errno);
            return {};
        }
        Outcome o = convert(&outer);
        if (readerDied) *readerDied = dkm_live_reader_died(reader);
        dkm_live_reader_end(reader);
        return o;
    }

    static Outcome convertCapture(const std::vector<Timed>& events, U32 cpus,
                                  const std::vector<U32>& leftOutCpus = {}, S32 cpuLevel = 0) {
        (void)dkmtest::runShell("rm -rf cap && mkdir cap", ".");
        writeCapture("cap", events, cpus, leftOutCpus);
        return convert(nullptr, cpuLevel);
    }
};

// The line the live conversion logs when pages followed lost events, were
// damaged or events came out of order; empty when it logged none.
std::string pageCounts(const std::string& log) {
    const size_t at = log.find("Trace pages after lost events");
    return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
}

// ---- The comparison ------------------------------------------------------------------------

// How a row's pages are read: directly, or through the reading process with
// rings of a capture's size or of its fewest pages (the reader then waits
// for the conversion).
const size_t kReadings[] = {0, DKM_LIVE_READER_BYTES, 1};

TEST_F(LiveCapture, ProfileEqualsThatOfTheCaptureFiles) {
    struct Row {
        const char* note;
        Spread spread;
        Reading reading;
        U64 stretchNs;  // added to the time of every seventh event and those after it
    } const rows[] = {
        {"one CPU, one round", {300, 1, 100}, {0, 0, 4096}, 0},
        {"three CPUs, all read in one round", {600, 3, 34}, {0, 0, 4096}, 0},
        {"three CPUs read every 2 ms", {600, 3, 34}, {2 * kMs, 0, 4096}, 0},
        {"CPU 1 read 5 ms behind the others (within the margin)", {600, 3, 34}, {1 * kMs, 5 * kMs, 4096}, 0},
        {"events 200 ms apart: deltas need a time extend", {40, 2, 50}, {0, 0, 4096}, 200 * kMs},
        {"CPU 0 too full to read empty in one round (4096 events held per CPU)",
         {1500, 200, 95},
         {0, 0, 4096},
         0},
        {"pages of 64 KiB", {1500, 4, 40}, {3 * kMs, 0, 65536}, 0},
        {"pages of 64 KiB, CPU 0 too full to read empty", {1500, 200, 95}, {0, 0, 65536}, 0},
    };
    uint64_t seed = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        std::vector<Timed> events = generate(row.spread, seed++);
        for (size_t i = 0; i < events.size(); ++i) events[i].time += row.stretchNs * (i / 7);
        const Outcome capture = convertCapture(events, row.spread.cpus);
        ASSERT_EQ(0, capture.result) << capture.log;
        ASSERT_GT(capture.records, row.spread.ios / 4) << "the capture converts into records";

        for (size_t ringBytes : kReadings) {
            SCOPED_TRACE(ringBytes ? "through the reading process, rings of " + std::to_string(ringBytes)
                                   : std::string("read directly"));
            Fake fake(pagesOf(events, row.spread.cpus, row.reading), row.spread.cpus);
            const Outcome live = convertThrough(&fake, row.reading.pageSize, ringBytes);
            EXPECT_EQ(0, live.result) << live.log;
            EXPECT_EQ(capture.records, live.records);
            EXPECT_TRUE(capture.profile == live.profile)
                << "profile differs " << dkmtest::firstDifference(capture.profile, live.profile);
            EXPECT_EQ("", pageCounts(live.log)) << "nothing lost, damaged or out of order";
            EXPECT_EQ(1, fake.endCalls);
        }
    }
}

// A CPU whose buffer cannot be read does not stop the others: the profile
// is that of the other CPUs' events.
TEST_F(LiveCapture, AnUnreadableCpuLeavesTheOthersConverted) {
    const Spread spread{400, 3, 34};
    const std::vector<Timed> events = generate(spread, 77);
    const Outcome capture = convertCapture(events, spread.cpus, {2});
    ASSERT_EQ(0, capture.result);

    for (size_t ringBytes : kReadings) {
        SCOPED_TRACE(ringBytes);
        Fake fake(pagesOf(events, spread.cpus, {2 * kMs, 0, 4096}), spread.cpus);
        fake.failing[2] = true;
        const Outcome live = convertThrough(&fake, 4096, ringBytes);
        EXPECT_EQ(0, live.result);
        EXPECT_GT(live.records, 0u);
        EXPECT_TRUE(capture.profile == live.profile)
            << "profile differs " << dkmtest::firstDifference(capture.profile, live.profile);
    }
}

// A reading process that dies leaves the conversion of what it read, never
// a conversion that waits for it; its death is known.
TEST_F(LiveCapture, AReadingProcessThatDiesEndsTheConversionWithWhatItRead) {
    const Spread spread{400, 3, 34};
    const std::vector<Timed> events = generate(spread, 78);
    Fake whole(pagesOf(events, spread.cpus, {2 * kMs, 0, 4096}), spread.cpus);
    const Outcome all = convertThrough(&whole, 4096, 0);
    ASSERT_EQ(0, all.result);

    Fake fake(pagesOf(events, spread.cpus, {2 * kMs, 0, 4096}), spread.cpus);
    fake.exitAfterPages = 5;
    bool died = false;
    const Outcome live = convertThrough(&fake, 4096, DKM_LIVE_READER_BYTES, &died);
    EXPECT_TRUE(died);
    EXPECT_LT(live.records, all.records);
    EXPECT_EQ(1, fake.endCalls);
}

// ---- The end of the capture ----------------------------------------------------------------

// end_capture is called once; the events recorded until then are still read
// (pages that show up only after it), and its losses reach the log.
TEST_F(LiveCapture, EndIsCalledOnceAndEverythingRecordedUntilThenIsRead) {
    const Spread spread{200, 2, 50};
    const std::vector<Timed> events = generate(spread, 5);
    const Outcome capture = convertCapture(events, spread.cpus);
    ASSERT_EQ(0, capture.result);

    Fake fake(pagesOf(events, spread.cpus, {1 * kMs, 0, 4096}), spread.cpus);
    ASSERT_GT(fake.script.clock.size(), 2u);
    fake.endAtRound = fake.script.clock.size() - 2;  // the last two rounds' pages come after the end
    fake.losses = 17;
    dkm_live_source_t source = fake.source(4096);
    const Outcome live = convert(&source);
    EXPECT_EQ(0, live.result);
    EXPECT_EQ(1, fake.endCalls);
    EXPECT_TRUE(fake.readAfterEnd);
    EXPECT_TRUE(capture.profile == live.profile)
        << "profile differs " << dkmtest::firstDifference(capture.profile, live.profile);
    EXPECT_NE(std::string::npos, live.log.find("Events lost by the capture 17")) << live.log;
}

// Nothing on any page: no record, the empty-trace result, and the end still
// called once.
TEST_F(LiveCapture, NoEventsGiveTheEmptyTraceResult) {
    Script s;
    s.pages.assign(2, std::vector<std::vector<std::string>>(3));
    s.clock = {kBoot, kBoot + kMs, kBoot + 2 * kMs};
    s.pages[0][1].push_back(PageBuilder(kBoot).data(5, tracepages::otherEventData(99, 40)).page());
    Fake fake(s, 2);
    dkm_live_source_t source = fake.source(4096);
    const Outcome live = convert(&source);
    EXPECT_EQ(DKM_ERR_EMPTY_TRACE_FILE, live.result);
    EXPECT_EQ(1, fake.endCalls);
    EXPECT_GT(fake.idles, 0) << "a round that read nothing waits for more";
}

// ---- Counts --------------------------------------------------------------------------------

// Pages after lost events and damaged pages are counted; an event that
// shows up after later ones already went out (a buffer read further behind
// than the margin) is converted and counted as out of order.
TEST_F(LiveCapture, LostDamagedAndLateAreCounted) {
    auto io = [](U64 sector) {
        return PageBuilder(kBoot + sector * kMs)
            .event(0, {DKM_TRACE_GETRQ, 1, kSda, sector, 8, "R", "a", 0})
            .event(1500, {DKM_TRACE_INSERT, 1, kSda, sector, 8, "R", "a", 0})
            .event(4000, {DKM_TRACE_ISSUE, 1, kSda, sector, 8, "R", "a", 0})
            .event(100000, {DKM_TRACE_COMPLETE, 0, kSda, sector, 8, "R", nullptr, 0});
    };
    Script s;
    s.pages.assign(2, std::vector<std::vector<std::string>>(4));
    s.clock = {kBoot + 100 * kMs, kBoot + 200 * kMs, kBoot + 300 * kMs, kBoot + 400 * kMs};
    s.pages[0][0].push_back(io(10).page(4096, tracepages::kMissedEvents));
    s.pages[0][0].push_back(io(20).page(0, 0, 4000));  // damaged: its length past the read
    s.pages[0][1].push_back(io(150).page());           // read in time
    s.pages[1][2].push_back(io(30).page(4096, tracepages::kMissedEvents));  // 170 ms late
    Fake fake(s, 2);
    dkm_live_source_t source = fake.source(4096);
    const Outcome live = convert(&source);
    EXPECT_EQ(0, live.result);
    EXPECT_EQ(4u, live.records);
    EXPECT_EQ("Trace pages after lost events 2, damaged pages 1, events out of order 1",
              pageCounts(live.log));
}

// Where the kernel lost events, the requests in flight are forgotten: a
// completion after the loss is not paired with an issue from before it,
// however its sector matches. Here request A's completion and all of B's
// events but its completion are lost; B's completion, 5 s after A's issue at
// the same sector, makes no record, and the I/O after it is profiled.
TEST_F(LiveCapture, ACompletionAfterLostEventsIsNotPairedWithAnEarlierIssue) {
    Script s;
    s.pages.assign(1, std::vector<std::vector<std::string>>(2));
    s.clock = {kBoot + 100 * kMs, kBoot + 6000 * kMs};
    s.pages[0][0].push_back(PageBuilder(kBoot + 10 * kMs)
                                .event(0, {DKM_TRACE_GETRQ, 1, kSda, 100, 8, "R", "a", 0})
                                .event(1500, {DKM_TRACE_INSERT, 1, kSda, 100, 8, "R", "a", 0})
                                .event(4000, {DKM_TRACE_ISSUE, 1, kSda, 100, 8, "R", "a", 0})
                                .page());
    s.pages[0][1].push_back(PageBuilder(kBoot + 5010 * kMs)
                                .event(0, {DKM_TRACE_COMPLETE, 0, kSda, 100, 8, "R", nullptr, 0})
                                .event(1000, {DKM_TRACE_GETRQ, 1, kSda, 200, 8, "R", "a", 0})
                                .event(1500, {DKM_TRACE_INSERT, 1, kSda, 200, 8, "R", "a", 0})
                                .event(4000, {DKM_TRACE_ISSUE, 1, kSda, 200, 8, "R", "a", 0})
                                .event(100000, {DKM_TRACE_COMPLETE, 0, kSda, 200, 8, "R", nullptr, 0})
                                .page(4096, tracepages::kMissedEvents));
    Fake fake(s, 1);
    dkm_live_source_t source = fake.source(4096);
    const Outcome live = convert(&source);
    ASSERT_EQ(0, live.result);
    const std::string bytes = dkmtest::readFile("profile.dt");
    const dkmtest::Profile p = dkmtest::parseProfile(bytes, 2);
    ASSERT_EQ(1u, p.records.size()) << live.log;
    const std::vector<std::string> fields = dkmtest::splitFields(p.records[0]);
    EXPECT_EQ("200", fields[0]) << p.records[0];
    EXPECT_EQ("100", fields[7].substr(fields[7].find(',') + 1)) << "µs: the I/O's own service time";
    EXPECT_NE(std::string::npos, live.log.find("Account: 1 completions without an elapsed time")) << live.log;
    EXPECT_NE(std::string::npos,
              live.log.find("Account: 1 requests in flight forgotten where events were lost"))
        << live.log;
}

// A completion that comes while another CPU is losing events may belong to
// a request whose issue was lost there: it is not paired. Here CPU 1 loses
// events between its get-request at 20 ms and its page at 60 ms; A's
// completion at 40 ms on CPU 0 makes no record, though its issue at 10 ms
// was read, and the I/O after the loss is profiled.
TEST_F(LiveCapture, ACompletionWhileAnotherCpuLosesEventsIsNotPaired) {
    Script s;
    s.pages.assign(2, std::vector<std::vector<std::string>>(2));
    s.clock = {kBoot + 45 * kMs, kBoot + 200 * kMs};
    s.pages[0][0].push_back(PageBuilder(kBoot + 10 * kMs)
                                .event(0, {DKM_TRACE_GETRQ, 1, kSda, 100, 8, "R", "a", 0})
                                .event(1500, {DKM_TRACE_INSERT, 1, kSda, 100, 8, "R", "a", 0})
                                .event(4000, {DKM_TRACE_ISSUE, 1, kSda, 100, 8, "R", "a", 0})
                                .page());
    s.pages[1][0].push_back(
        PageBuilder(kBoot + 20 * kMs).event(0, {DKM_TRACE_GETRQ, 1, kSda, 300, 8, "R", "a", 0}).page());
    s.pages[0][1].push_back(PageBuilder(kBoot + 40 * kMs)
                                .event(0, {DKM_TRACE_COMPLETE, 0, kSda, 100, 8, "R", nullptr, 0})
                                .page());
    s.pages[1][1].push_back(PageBuilder(kBoot + 60 * kMs)
                                .event(0, {DKM_TRACE_GETRQ, 1, kSda, 200, 8, "R", "a", 0})
                                .event(1500, {DKM_TRACE_INSERT, 1, kSda, 200, 8, "R", "a", 0})
                                .event(4000, {DKM_TRACE_ISSUE, 1, kSda, 200, 8, "R", "a", 0})
                                .event(100000, {DKM_TRACE_COMPLETE, 0, kSda, 200, 8, "R", nullptr, 0})
                                .page(4096, tracepages::kMissedEvents));
    Fake fake(s, 2);
    dkm_live_source_t source = fake.source(4096);
    const Outcome live = convert(&source);
    ASSERT_EQ(0, live.result);
    const dkmtest::Profile p = dkmtest::parseProfile(dkmtest::readFile("profile.dt"), 2);
    ASSERT_EQ(1u, p.records.size()) << live.log;
    EXPECT_EQ("200", dkmtest::splitFields(p.records[0])[0]) << p.records[0];
    EXPECT_NE(std::string::npos, live.log.find("Account: 1 completions without an elapsed time")) << live.log;
}

// The throttle (-cpu) pauses the conversion of capture files every so many
// events, but never the reading of the kernel's buffers, which would then
// overflow and lose events.
int pauses = 0;
void countPause(S32) {
    ++pauses;
}

TEST_F(LiveCapture, TheThrottleNeverPausesTheReadingOfTheKernelsBuffers) {
    const Spread spread{6000, 2, 50};  // some 24,000 events: past the throttle's step
    const std::vector<Timed> events = generate(spread, 3);
    void (*const saved)(S32) = dkm_throttle_sleep;
    dkm_throttle_sleep = countPause;
    pauses = 0;
    const Outcome files = convertCapture(events, spread.cpus, {}, 5);
    const int filePauses = pauses;
    pauses = 0;
    Fake fake(pagesOf(events, spread.cpus, Reading{kMs, 0, 4096}), spread.cpus);
    dkm_live_source_t source = fake.source(4096);
    const Outcome live = convert(&source, 5);
    dkm_throttle_sleep = saved;
    ASSERT_EQ(0, files.result);
    ASSERT_EQ(0, live.result);
    EXPECT_GT(filePauses, 0) << "capture files at -cpu 5";
    EXPECT_EQ(0, pauses) << "a live capture at -cpu 5";
    EXPECT_EQ(files.records, live.records);
}

}  // namespace
