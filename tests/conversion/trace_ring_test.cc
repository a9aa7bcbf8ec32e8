// The kernel's block trace events: the formats tracefs publishes (the real
// texts of a 6.18 kernel, refused when a needed field is missing, read where
// a field moved), RWBS texts as block-trace categories, and ring-buffer pages
// built here decoded into capture records: every event type, the time
// arithmetic, events of other kinds, the missed-events flag and pages that
// are cut short or damaged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dkm_trace_ring.h"
#include "trace_pages.h"

namespace {

using tracepages::Event;
using tracepages::PageBuilder;

constexpr U32 kSda = 8u << 20;            // 8,0
constexpr U32 kNvme = 259u << 20 | 3u;    // 259,3
constexpr U64 kStamp = 5000000000000ull;  // the pages' time stamp: 5000 s of the trace clock

dkm_trace_formats_t realFormats(const char* header = tracepages::kHeaderPage) {
    dkm_trace_formats_t f{};
    EXPECT_TRUE(dkm_trace_parse_header_page(header, &f));
    for (int k = 0; k < DKM_TRACE_KINDS; ++k)
        EXPECT_TRUE(dkm_trace_parse_event_format(tracepages::kEventFormats[k], &f.events[k]))
            << dkm_trace_event_names[k];
    return f;
}

struct Got {
    dkm_capture_record_t r;
    std::string comm;
};

void collect(void* ctx, const dkm_capture_record_t& r, const char* comm, size_t n) {
    static_cast<std::vector<Got>*>(ctx)->push_back({r, comm ? std::string(comm, n) : std::string("(none)")});
}

// Decodes `page` from a buffer of exactly its size (a read past it is a
// read past the allocation).
dkm_trace_page_result_t decode(const dkm_trace_formats_t& f, const std::string& page, std::vector<Got>* got,
                               U32 cpu = 0) {
    std::vector<unsigned char> exact(page.begin(), page.end());
    return dkm_trace_decode_page(f, exact.data(), exact.size(), cpu, collect, got);
}

std::vector<U64> timesOf(const std::vector<Got>& got) {
    std::vector<U64> t;
    t.reserve(got.size());
    for (const Got& g : got) t.push_back(g.r.time);
    return t;
}

Event readOf(U64 sector) {
    return Event{DKM_TRACE_ISSUE, 42, kSda, sector, 8, "R", "dd", 0};
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// ---- Formats -------------------------------------------------------------------------

TEST(TraceFormats, HeaderPageOfBothWordSizes) {
    struct Row {
        const char* text;
        U32 commitOffset, commitSize, dataOffset;
        const char* note;
    } rows[] = {
        {tracepages::kHeaderPage, 8, 8, 16,
         "64-bit kernel (the 'overwrite' field shares the commit's offset)"},
        {tracepages::kHeaderPage32, 8, 4, 12, "32-bit kernel"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        dkm_trace_formats_t f{};
        ASSERT_TRUE(dkm_trace_parse_header_page(row.text, &f));
        EXPECT_EQ(row.commitOffset, f.commit_offset);
        EXPECT_EQ(row.commitSize, f.commit_size);
        EXPECT_EQ(row.dataOffset, f.data_offset);
    }
}

TEST(TraceFormats, HeaderPageWithoutItsFieldsIsRefused) {
    const std::string real = tracepages::kHeaderPage;
    struct Row {
        std::string text;
        const char* note;
    } rows[] = {
        {"", "empty"},
        {replaced(real, "local_t commit;", "local_t committed;"), "no commit word"},
        {replaced(real, "char data;", "char payload;"), "no data"},
        {replaced(real, "offset:8;\tsize:8;\tsigned:1", "offset:8;\tsize:2;\tsigned:1"), "commit of 2 bytes"},
        {replaced(real, "offset:16;\tsize:4080", "offset:12;\tsize:4084"), "data inside the commit word"},
        {replaced(real, "offset:8;\tsize:8;", "size:8;"), "commit without offset"},
        {replaced(replaced(real, "offset:8;\tsize:8;", "offset:0;\tsize:4;"), "offset:16;", "offset:4;"),
         "commit and data over the time stamp"},
        {replaced(real, "offset:8;\tsize:8;\tsigned:1", "offset:4294967292;\tsize:8;\tsigned:1"),
         "commit word whose end wraps 32 bits"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        dkm_trace_formats_t f{};
        EXPECT_FALSE(dkm_trace_parse_header_page(row.text.c_str(), &f));
    }
}

TEST(TraceFormats, RealEventFormatsGiveTheirIdsAndFields) {
    // Columns: id, then {offset, size} of pid, dev, sector, nr_sector, bytes, rwbs, comm, error.
    struct Row {
        U32 id;
        dkm_trace_field_t pid, dev, sector, nr_sector, bytes, rwbs, comm, error;
    } const rows[] = {
        {2096, {4, 4}, {8, 4}, {16, 8}, {24, 4}, {0, 0}, {28, 10}, {38, 16}, {0, 0}},   // block_getrq
        {2105, {4, 4}, {8, 4}, {16, 8}, {24, 4}, {28, 4}, {34, 10}, {44, 16}, {0, 0}},  // block_rq_insert
        {2104, {4, 4}, {8, 4}, {16, 8}, {24, 4}, {28, 4}, {34, 10}, {44, 16}, {0, 0}},  // block_rq_issue
        {2107, {4, 4}, {8, 4}, {16, 8}, {24, 4}, {0, 0}, {34, 10}, {0, 0}, {28, 4}},    // block_rq_complete
        {2098, {4, 4}, {8, 4}, {16, 8}, {24, 4}, {0, 0}, {28, 10}, {38, 16}, {0, 0}},  // block_bio_frontmerge
    };
    static_assert(sizeof rows / sizeof rows[0] == DKM_TRACE_KINDS, "one row per event");
    auto same = [](const dkm_trace_field_t& a, const dkm_trace_field_t& b) {
        return a.offset == b.offset && a.size == b.size;
    };
    for (int k = 0; k < DKM_TRACE_KINDS; ++k) {
        SCOPED_TRACE(dkm_trace_event_names[k]);
        const Row& row = rows[k];
        dkm_trace_event_format_t ev;
        ASSERT_TRUE(dkm_trace_parse_event_format(tracepages::kEventFormats[k], &ev));
        EXPECT_EQ(row.id, ev.id);
        EXPECT_TRUE(same(row.pid, ev.pid)) << "pid";
        EXPECT_TRUE(same(row.dev, ev.dev)) << "dev";
        EXPECT_TRUE(same(row.sector, ev.sector)) << "sector";
        EXPECT_TRUE(same(row.nr_sector, ev.nr_sector)) << "nr_sector (not sector, whose name it ends in)";
        EXPECT_TRUE(same(row.bytes, ev.bytes)) << "bytes";
        EXPECT_TRUE(same(row.rwbs, ev.rwbs)) << "rwbs (an array)";
        EXPECT_TRUE(same(row.comm, ev.comm)) << "comm";
        EXPECT_TRUE(same(row.error, ev.error)) << "error";
    }
}

TEST(TraceFormats, EventWithoutANeededFieldIsRefused) {
    const std::string issue = tracepages::kIssueFormat;
    struct Row {
        std::string text;
        const char* note;
    } rows[] = {
        {"", "empty"},
        {replaced(issue, "ID: 2104", "ID: none"), "no event id"},
        {replaced(issue, "ID: 2104", "ID: 0"), "event id 0"},
        {replaced(issue, "ID: 2104", "ID: 70000"), "event id past 16 bits"},
        {replaced(issue, "dev_t dev;", "dev_t device;"), "no dev"},
        {replaced(issue, "sector_t sector;", "sector_t lba;"), "no sector"},
        {replaced(issue, "int nr_sector;", "int sectors;"), "no nr_sector"},
        {replaced(issue, "char rwbs[10];", "char flags[10];"), "no rwbs"},
        {replaced(issue, "int common_pid;", "int common_tgid;"), "no pid"},
        {replaced(issue, "offset:16;\tsize:8;", "offset:16;\tsize:6;"), "a sector of 6 bytes"},
        {replaced(issue, "offset:8;\tsize:4;", "offset:8;\tsize:0;"), "a dev of no bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        dkm_trace_event_format_t ev;
        EXPECT_FALSE(dkm_trace_parse_event_format(row.text.c_str(), &ev));
    }
    // An error field that cannot be loaded is refused too; without one the
    // completion still reads (error 0).
    dkm_trace_event_format_t ev;
    EXPECT_FALSE(dkm_trace_parse_event_format(
        replaced(tracepages::kCompleteFormat, "offset:28;\tsize:4;", "offset:28;\tsize:3;").c_str(), &ev));
    EXPECT_TRUE(dkm_trace_parse_event_format(
        replaced(tracepages::kCompleteFormat, "int error;", "int status;").c_str(), &ev));
    EXPECT_EQ(0u, ev.error.size);
}

// A kernel that lays the event out otherwise: the fields are read at the
// offsets its format names, whatever their order and size.
TEST(TraceFormats, MovedFieldsAreReadFromTheirNewOffsets) {
    std::string moved = tracepages::kIssueFormat;
    moved = replaced(moved, "dev_t dev;\toffset:8;", "dev_t dev;\toffset:24;");
    moved = replaced(moved, "sector_t sector;\toffset:16;", "sector_t sector;\toffset:8;");
    moved = replaced(moved, "int nr_sector;\toffset:24;\tsize:4;", "int nr_sector;\toffset:16;\tsize:8;");
    moved = replaced(moved, "char rwbs[10];\toffset:34;\tsize:10;", "char rwbs[8];\toffset:64;\tsize:8;");
    dkm_trace_formats_t f = realFormats();
    ASSERT_TRUE(dkm_trace_parse_event_format(moved.c_str(), &f.events[DKM_TRACE_ISSUE]));

    tracepages::Layout layout{2104, 24, 8, 16, 64, 44, 0, 0, 76};
    Event e{DKM_TRACE_ISSUE, 77, kNvme, 123456789012ull, 16, "WS", "kworker/0:1", 0};
    std::string data = tracepages::eventData(e, layout);
    tracepages::put<uint64_t>(data, 16, 16);  // nr_sector of 8 bytes
    std::vector<Got> got;
    dkm_trace_page_result_t res = decode(f, PageBuilder(kStamp).data(10, data).page(), &got);
    ASSERT_EQ(1u, res.events);
    EXPECT_FALSE(res.damaged);
    EXPECT_EQ(kNvme, got[0].r.device);
    EXPECT_EQ(123456789012ull, got[0].r.sector);
    EXPECT_EQ(16u * 512, got[0].r.bytes);
    EXPECT_EQ(7u | DKM_TC_ACT(DKM_TC_WRITE | DKM_TC_SYNC | DKM_TC_FS), got[0].r.action);
    EXPECT_EQ(77u, got[0].r.pid);
    EXPECT_EQ("kworker/0:1", got[0].comm);
}

// A format whose offsets lie past any event: its events are damaged, never
// read beyond their data.
TEST(TraceFormats, OffsetsPastTheEventAreNeverRead) {
    struct Row {
        const char* from;
        const char* to;
        const char* note;
    } rows[] = {
        {"offset:16;\tsize:8;", "offset:4096;\tsize:8;", "sector past the page"},
        {"offset:16;\tsize:8;", "offset:4294967295;\tsize:8;", "sector at the last 32-bit offset"},
        {"offset:16;\tsize:8;", "offset:4294967294;\tsize:2;", "an offset that wraps with its size"},
        {"offset:16;\tsize:8;", "offset:4294967296;\tsize:8;", "an offset past 32 bits"},
        {"offset:34;\tsize:10;", "offset:34;\tsize:4294967295;", "rwbs of 4 GiB"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        dkm_trace_formats_t f = realFormats();
        dkm_trace_event_format_t ev;
        if (!dkm_trace_parse_event_format(replaced(tracepages::kIssueFormat, row.from, row.to).c_str(), &ev))
            continue;  // refused when the capture is set up: as good
        f.events[DKM_TRACE_ISSUE] = ev;
        std::vector<Got> got;
        dkm_trace_page_result_t res = decode(f, PageBuilder(kStamp).event(1, readOf(100)).page(), &got);
        EXPECT_EQ(0u, res.events);
        EXPECT_TRUE(res.damaged);
    }
}

// ---- RWBS ------------------------------------------------------------------------------

// The kernel's RWBS text: F for a flush before the request, the operation (W
// write, R read, D discard, DE secure erase, F flush, N other), then F (FUA),
// A (read-ahead), S (sync), M (metadata). The categories are those a block
// trace gives the same request, as far as the profile tells them apart: the
// read and write bits of a request without data show nowhere, a block trace
// sets one of them by the operation's number.
TEST(TraceRwbs, KernelTextsAsBlockTraceCategories) {
    constexpr U32 R = DKM_TC_READ, W = DKM_TC_WRITE, FL = DKM_TC_FLUSH, S = DKM_TC_SYNC, A = DKM_TC_AHEAD,
                  M = DKM_TC_META, D = DKM_TC_DISCARD, FUA = DKM_TC_FUA;
    constexpr U32 kShown = R | W | FL | S | A | M | D | FUA;
    // Columns: kernel text, categories, bits that may be either way.
    struct Row {
        const char* rwbs;
        U32 categories;
        U32 either;
    } const rows[] = {
        {"R", R, 0},
        {"W", W, 0},
        {"WS", W | S, 0},
        {"FWS", FL | W | S, 0},
        {"FWFS", FL | W | FUA | S, 0},
        {"WFS", W | FUA | S, 0},
        {"RA", R | A, 0},
        {"RM", R | M, 0},
        {"RSM", R | S | M, 0},
        {"WSM", W | S | M, 0},
        {"D", D | W, 0},
        {"DE", D | W, 0},
        {"DS", D | W | S, 0},
        {"F", FL, R},
        {"FF", FL, R},
        {"FN", FL, R | W},
        {"N", 0, R | W},
        {"", 0, R | W},
    };
    static_assert(sizeof rows / sizeof rows[0] == 18, "RWBS rows");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rwbs);
        const U32 got = dkm_trace_rwbs_categories(row.rwbs, std::strlen(row.rwbs));
        EXPECT_EQ(row.categories, got & kShown & ~row.either);
    }
}

// The text comes from a fixed array: no terminator when it fills it, and
// bytes after a terminator are not part of it.
TEST(TraceRwbs, TextEndsAtItsTerminatorOrItsArray) {
    const char full[4] = {'W', 'S', 'M', 'A'};
    EXPECT_EQ(DKM_TC_WRITE | DKM_TC_SYNC | DKM_TC_META | DKM_TC_AHEAD, dkm_trace_rwbs_categories(full, 4));
    EXPECT_EQ(DKM_TC_WRITE | DKM_TC_SYNC, dkm_trace_rwbs_categories(full, 2));
    const char early[6] = {'R', '\0', 'S', 'M', 'A', 'F'};
    EXPECT_EQ(DKM_TC_READ, dkm_trace_rwbs_categories(early, 6));
    const char flushOnly[2] = {'F', '\0'};
    EXPECT_EQ(DKM_TC_FLUSH, dkm_trace_rwbs_categories(flushOnly, 2) & ~DKM_TC_READ);
}

// ---- Pages: records --------------------------------------------------------------------

// One event of each block kind: every field of its record. Action codes as
// block traces give them (G 4, I 12, D 7, C 8, F 3), the categories above
// them, and the file-system bit on the request events I, D and C.
TEST(TracePage, EachBlockEventBecomesItsRecord) {
    struct Row {
        Event e;
        U32 action;
        U16 error;
        const char* comm;
    } const rows[] = {
        {{DKM_TRACE_GETRQ, 300, kSda, 2048, 8, "R", "fio", 0}, 4u | DKM_TC_ACT(DKM_TC_READ), 0, "fio"},
        {{DKM_TRACE_INSERT, 301, kSda, 4096, 16, "WS", "jbd2/sda1-8", 0},
         12u | DKM_TC_ACT(DKM_TC_WRITE | DKM_TC_SYNC | DKM_TC_FS),
         0,
         "jbd2/sda1-8"},
        {{DKM_TRACE_ISSUE, 302, kNvme, 1ull << 40, 256, "RA", "cat", 0},
         7u | DKM_TC_ACT(DKM_TC_READ | DKM_TC_AHEAD | DKM_TC_FS),
         0,
         "cat"},
        {{DKM_TRACE_COMPLETE, 0, kSda, 8192, 8, "FWFS", nullptr, -5},
         8u | DKM_TC_ACT(DKM_TC_FLUSH | DKM_TC_WRITE | DKM_TC_FUA | DKM_TC_SYNC | DKM_TC_FS),
         0xfffb,  // -EIO in the 16 bits a block trace keeps
         "(none)"},
        {{DKM_TRACE_FRONTMERGE, 303, kSda, 1000, 8, "W", "postgres", 0},
         3u | DKM_TC_ACT(DKM_TC_WRITE),
         0,
         "postgres"},
    };
    static_assert(sizeof rows / sizeof rows[0] == DKM_TRACE_KINDS, "one row per event");
    const dkm_trace_formats_t f = realFormats();
    for (const Row& row : rows) {
        SCOPED_TRACE(dkm_trace_event_names[row.e.kind]);
        std::vector<Got> got;
        dkm_trace_page_result_t res = decode(f, PageBuilder(kStamp).event(1234, row.e).page(), &got, 5);
        ASSERT_EQ(1u, res.events);
        ASSERT_EQ(1u, got.size());
        EXPECT_FALSE(res.damaged);
        EXPECT_FALSE(res.missed);
        const dkm_capture_record_t& r = got[0].r;
        EXPECT_EQ(kStamp + 1234, r.time);
        EXPECT_EQ(row.e.sector, r.sector);
        EXPECT_EQ(row.e.nr_sector * 512, r.bytes);
        EXPECT_EQ(row.action, r.action);
        EXPECT_EQ(row.e.pid, r.pid);
        EXPECT_EQ(row.e.dev, r.device);
        EXPECT_EQ(5u, r.cpu);
        EXPECT_EQ(row.error, r.error);
        EXPECT_EQ(0u, r.pdu_len);
        EXPECT_EQ(row.comm, got[0].comm);
    }
}

// ---- Pages: event types and time -------------------------------------------------------

// Each row builds one page; the block events on it must come out at these
// times (ns of the trace clock), the page whole.
TEST(TracePage, EventTypesAndTheirTimes) {
    const std::string other = tracepages::otherEventData(17, 24);
    struct Row {
        const char* note;
        PageBuilder page;
        std::vector<U64> times;
    } const rows[] = {
        {"deltas add up from the page's stamp",
         PageBuilder(kStamp).event(0, readOf(1)).event(100, readOf(2)).event((1u << 27) - 1, readOf(3)),
         {kStamp, kStamp + 100, kStamp + 100 + (1u << 27) - 1}},
        {"a time extend adds its 59 bits, then the event's own delta",
         PageBuilder(kStamp).event(5, readOf(1)).timeExtend(30000000000ull).event(7, readOf(2)),
         {kStamp + 5, kStamp + 5 + 30000000000ull + 7}},
        {"an absolute time stamp replaces the time; later deltas add to it",
         PageBuilder(kStamp)
             .event(5, readOf(1))
             .timeStamp(kStamp + 900000)
             .event(0, readOf(2))
             .event(3, readOf(3)),
         {kStamp + 5, kStamp + 900000, kStamp + 900003}},
        {"an absolute time stamp takes the bits above 59 from the page's stamp",
         PageBuilder((1ull << 62) | 1000).timeStamp(123456789).event(1, readOf(1)),
         {(1ull << 62) | 123456790}},
        {"the long form of a data event (type 0, length in the next word)",
         PageBuilder(kStamp).event(10, readOf(1), true).event(10, readOf(2)).event(10, readOf(3), true),
         {kStamp + 10, kStamp + 20, kStamp + 30}},
        {"a discarded event is skipped, its delta not counted",
         PageBuilder(kStamp).event(10, readOf(1)).discarded(500, 60).event(10, readOf(2)),
         {kStamp + 10, kStamp + 20}},
        {"events of other kinds are skipped, their deltas counted",
         PageBuilder(kStamp).data(10, other).event(10, readOf(1)).data(1000, other, true).event(1, readOf(2)),
         {kStamp + 20, kStamp + 1021}},
        {"padding with delta 0 ends the page: nothing after it is read",
         PageBuilder(kStamp).event(10, readOf(1)).endPadding().event(10, readOf(2)),
         {kStamp + 10}},
        {"no events", PageBuilder(kStamp), {}},
    };
    const dkm_trace_formats_t f = realFormats();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        std::vector<Got> got;
        dkm_trace_page_result_t res = decode(f, row.page.page(), &got);
        EXPECT_EQ(row.times, timesOf(got));
        EXPECT_EQ(row.times.size(), res.events);
        EXPECT_FALSE(res.damaged);
        EXPECT_FALSE(res.missed);
    }
}

// The sectors tell the events apart: the order on the page is kept.
TEST(TracePage, EventsComeOutInPageOrder) {
    PageBuilder b(kStamp);
    for (U64 s = 0; s < 60; ++s) b.event(1, readOf(1000 + s), s % 3 == 0);
    std::vector<Got> got;
    dkm_trace_page_result_t res = decode(realFormats(), b.page(), &got);
    ASSERT_EQ(60u, res.events);
    EXPECT_FALSE(res.damaged);
    for (U64 s = 0; s < 60; ++s) EXPECT_EQ(1000 + s, got[s].r.sector);
}

// A 32-bit kernel's page: a 4-byte commit word and events from byte 12.
TEST(TracePage, ThirtyTwoBitKernelPage) {
    const dkm_trace_formats_t f = realFormats(tracepages::kHeaderPage32);
    std::vector<Got> got;
    dkm_trace_page_result_t res =
        decode(f, PageBuilder(kStamp, 4).event(3, readOf(7)).event(4, readOf(8)).page(4096, 1u << 31), &got);
    EXPECT_EQ((std::vector<U64>{kStamp + 3, kStamp + 7}), timesOf(got));
    EXPECT_TRUE(res.missed);
    EXPECT_FALSE(res.damaged);
}

// Bit 31 of the commit word: the kernel lost events before this page. Bit
// 30 (their count stored after the data) does not change the length.
TEST(TracePage, MissedEventsFlag) {
    struct Row {
        U32 flags;
        bool missed;
        const char* note;
    } const rows[] = {
        {0, false, "none lost"},
        {tracepages::kMissedEvents, true, "lost before this page"},
        {tracepages::kMissedEvents | tracepages::kMissedStored, true, "lost, with their count stored"},
    };
    const dkm_trace_formats_t f = realFormats();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        PageBuilder b(kStamp);
        b.event(1, readOf(1)).event(1, readOf(2));
        std::string page = b.page(4096, row.flags);
        if (row.flags & tracepages::kMissedStored) tracepages::put<uint64_t>(page, 16 + b.length(), 12345);
        std::vector<Got> got;
        dkm_trace_page_result_t res = decode(f, page, &got);
        EXPECT_EQ(row.missed, res.missed);
        EXPECT_EQ(2u, res.events);
        EXPECT_FALSE(res.damaged);
    }
}

// ---- Pages: damage ---------------------------------------------------------------------

// Pages cut short or damaged: the events before the damage come out, the
// page is reported damaged, and nothing past the bytes read is touched (the
// page lies in a buffer of exactly its size).
TEST(TracePage, DamagedPagesAreReportedAndNeverReadPast) {
    const Event ev = readOf(1);
    const size_t eventBytes = 4 + ((tracepages::eventData(ev).size() + 3) & ~3u);
    auto two = [&] { return PageBuilder(kStamp).event(1, readOf(1)).event(1, readOf(2)); };
    struct Row {
        const char* note;
        std::string page;
        U32 events;
        bool damaged;
    } const rows[] = {
        {"the commit length past the page", two().page(0, 0, 4000), 2, true},
        {"the commit length past the page by one word",
         two().page(0, 0, static_cast<int64_t>(2 * eventBytes + 4)), 2, true},
        {"the second event cut by the end of the read", two().page().substr(0, 16 + 2 * eventBytes - 4), 1,
         true},
        {"an event cut by the commit length", two().page(4096, 0, static_cast<int64_t>(2 * eventBytes - 8)),
         1, true},
        {"a long event whose length runs past the page",
         PageBuilder(kStamp).event(1, ev).header(0, 1).word(5000).page(0), 1, true},
        {"a long event whose length is below its own word",
         PageBuilder(kStamp).event(1, ev).header(0, 1).word(3).word(0).page(0), 1, true},
        {"a long event without its length word", PageBuilder(kStamp).event(1, ev).header(0, 1).page(0), 1,
         true},
        {"a time extend without its second word", PageBuilder(kStamp).event(1, ev).header(30, 1).page(0), 1,
         true},
        {"a time stamp without its second word", PageBuilder(kStamp).event(1, ev).header(31, 1).page(0), 1,
         true},
        {"a short event of type 28 at the end",
         PageBuilder(kStamp).event(1, ev).header(28, 1).word(0).page(0), 1, true},
        {"a block event too short for its fields",
         PageBuilder(kStamp).event(1, ev).data(1, tracepages::eventData(readOf(2)).substr(0, 40)).page(0), 1,
         true},
        {"two bytes left after the last event", two().bytes("\x01\x02").page(0), 2, true},
        {"a page shorter than its header", std::string(12, '\0'), 0, true},
        {"nothing read", std::string(), 0, false},
        {"just the header", PageBuilder(kStamp).page(0), 0, false},
    };
    const dkm_trace_formats_t f = realFormats();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        std::vector<Got> got;
        dkm_trace_page_result_t res = decode(f, row.page, &got);
        EXPECT_EQ(row.events, res.events);
        EXPECT_EQ(row.events, got.size());
        EXPECT_EQ(row.damaged, res.damaged);
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(1 + i, got[i].r.sector);
    }
}

// Padding whose length word points past the data: the page is damaged, and
// nothing after the padding is read.
TEST(TracePage, PaddingPastTheEndIsDamage) {
    struct Row {
        const char* note;
        PageBuilder page;
        bool damaged;
    } const rows[] = {
        {"discarded event reaching exactly to the end",
         PageBuilder(kStamp).event(1, readOf(1)).discarded(1, 4), false},
        {"discarded event running past the end",
         PageBuilder(kStamp).event(1, readOf(1)).header(29, 1).word(400), true},
        {"discarded event without its length word", PageBuilder(kStamp).event(1, readOf(1)).header(29, 1),
         true},
    };
    const dkm_trace_formats_t f = realFormats();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        std::vector<Got> got;
        dkm_trace_page_result_t res = decode(f, row.page.page(0), &got);
        EXPECT_EQ(1u, res.events);
        EXPECT_EQ(row.damaged, res.damaged);
    }
}

}  // namespace
