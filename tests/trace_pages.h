// The kernel's block trace events as tracefs publishes them, for the tests and
// the fuzz target of the trace-ring decoder and the live conversion: the
// format texts of a 6.18 x86-64 kernel (events/header_page and
// events/block/<event>/format, copied as they are), the data of one block
// event laid out as those formats say, and a builder of ring-buffer pages.
// No GoogleTest here: the fuzz target includes it too.
#ifndef DKM_TEST_TRACE_PAGES_H
#define DKM_TEST_TRACE_PAGES_H

#include <cstdint>
#include <cstring>
#include <string>

namespace tracepages {

// ---- The published formats ---------------------------------------------------

const char kHeaderPage[] =
    "\tfield: u64 timestamp;\toffset:0;\tsize:8;\tsigned:0;\n"
    "\tfield: local_t commit;\toffset:8;\tsize:8;\tsigned:1;\n"
    "\tfield: int overwrite;\toffset:8;\tsize:1;\tsigned:1;\n"
    "\tfield: char data;\toffset:16;\tsize:4080;\tsigned:0;\n";

// The header of a 32-bit kernel: a 4-byte commit word, data at 12.
const char kHeaderPage32[] =
    "\tfield: u64 timestamp;\toffset:0;\tsize:8;\tsigned:0;\n"
    "\tfield: local_t commit;\toffset:8;\tsize:4;\tsigned:1;\n"
    "\tfield: int overwrite;\toffset:8;\tsize:1;\tsigned:1;\n"
    "\tfield: char data;\toffset:12;\tsize:4084;\tsigned:0;\n";

#define TRACEPAGES_COMMON                                                          \
    "format:\n"                                                                    \
    "\tfield:unsigned short common_type;\toffset:0;\tsize:2;\tsigned:0;\n"         \
    "\tfield:unsigned char common_flags;\toffset:2;\tsize:1;\tsigned:0;\n"         \
    "\tfield:unsigned char common_preempt_count;\toffset:3;\tsize:1;\tsigned:0;\n" \
    "\tfield:int common_pid;\toffset:4;\tsize:4;\tsigned:1;\n"                     \
    "\n"                                                                           \
    "\tfield:dev_t dev;\toffset:8;\tsize:4;\tsigned:0;\n"                          \
    "\tfield:sector_t sector;\toffset:16;\tsize:8;\tsigned:0;\n"                   \
    "\tfield:unsigned int nr_sector;\toffset:24;\tsize:4;\tsigned:0;\n"
#define TRACEPAGES_REQUEST_TAIL                                                                   \
    "\tfield:unsigned int bytes;\toffset:28;\tsize:4;\tsigned:0;\n"                               \
    "\tfield:unsigned short ioprio;\toffset:32;\tsize:2;\tsigned:0;\n"                            \
    "\tfield:char rwbs[10];\toffset:34;\tsize:10;\tsigned:0;\n"                                   \
    "\tfield:char comm[16];\toffset:44;\tsize:16;\tsigned:0;\n"                                   \
    "\tfield:__data_loc char[] cmd;\toffset:60;\tsize:4;\tsigned:0;\n"                            \
    "\n"                                                                                          \
    "print fmt: \"%d,%d %s %u (%s) %llu + %u %s,%u,%u [%s]\", ((unsigned int) ((REC->dev) >> "    \
    "20)), ((unsigned int) ((REC->dev) & ((1U << 20) - 1))), REC->rwbs, REC->bytes, "             \
    "__get_str(cmd), (unsigned long long)REC->sector, REC->nr_sector, __print_symbolic((((REC->"  \
    "ioprio) >> 13) & (8 - 1)), { IOPRIO_CLASS_NONE, \"none\" }, { IOPRIO_CLASS_RT, \"rt\" }, { " \
    "IOPRIO_CLASS_BE, \"be\" }, { IOPRIO_CLASS_IDLE, \"idle\" }, { IOPRIO_CLASS_INVALID, "        \
    "\"invalid\"}), (((REC->ioprio) >> 3) & ((1 << 10) - 1)), ((REC->ioprio) & ((1 << 3) - 1)), " \
    "REC->comm\n"
#define TRACEPAGES_BIO_TAIL                                                                    \
    "\tfield:char rwbs[10];\toffset:28;\tsize:10;\tsigned:0;\n"                                \
    "\tfield:char comm[16];\toffset:38;\tsize:16;\tsigned:0;\n"                                \
    "\n"                                                                                       \
    "print fmt: \"%d,%d %s %llu + %u [%s]\", ((unsigned int) ((REC->dev) >> 20)), ((unsigned " \
    "int) ((REC->dev) & ((1U << 20) - 1))), REC->rwbs, (unsigned long long)REC->sector, "      \
    "REC->nr_sector, REC->comm\n"

const char kGetrqFormat[] = "name: block_getrq\nID: 2096\n" TRACEPAGES_COMMON TRACEPAGES_BIO_TAIL;
const char kInsertFormat[] = "name: block_rq_insert\nID: 2105\n" TRACEPAGES_COMMON TRACEPAGES_REQUEST_TAIL;
const char kIssueFormat[] = "name: block_rq_issue\nID: 2104\n" TRACEPAGES_COMMON TRACEPAGES_REQUEST_TAIL;
const char kCompleteFormat[] =
    "name: block_rq_complete\nID: 2107\n" TRACEPAGES_COMMON
    "\tfield:int error;\toffset:28;\tsize:4;\tsigned:1;\n"
    "\tfield:unsigned short ioprio;\toffset:32;\tsize:2;\tsigned:0;\n"
    "\tfield:char rwbs[10];\toffset:34;\tsize:10;\tsigned:0;\n"
    "\tfield:__data_loc char[] cmd;\toffset:44;\tsize:4;\tsigned:0;\n"
    "\n"
    "print fmt: \"%d,%d %s (%s) %llu + %u %s,%u,%u [%d]\", ((unsigned int) ((REC->dev) >> 20)), "
    "((unsigned int) ((REC->dev) & ((1U << 20) - 1))), REC->rwbs, __get_str(cmd), (unsigned long "
    "long)REC->sector, REC->nr_sector, __print_symbolic((((REC->ioprio) >> 13) & (8 - 1)), { "
    "IOPRIO_CLASS_NONE, \"none\" }, { IOPRIO_CLASS_RT, \"rt\" }, { IOPRIO_CLASS_BE, \"be\" }, { "
    "IOPRIO_CLASS_IDLE, \"idle\" }, { IOPRIO_CLASS_INVALID, \"invalid\"}), (((REC->ioprio) >> 3) & "
    "((1 << 10) - 1)), ((REC->ioprio) & ((1 << 3) - 1)), REC->error\n";
const char kFrontmergeFormat[] =
    "name: block_bio_frontmerge\nID: 2098\n" TRACEPAGES_COMMON TRACEPAGES_BIO_TAIL;

#undef TRACEPAGES_COMMON
#undef TRACEPAGES_REQUEST_TAIL
#undef TRACEPAGES_BIO_TAIL

// The format texts in dkm_trace_kind_t order (G, I, D, C, F).
const char* const kEventFormats[] = {kGetrqFormat, kInsertFormat, kIssueFormat, kCompleteFormat,
                                     kFrontmergeFormat};
static_assert(sizeof kEventFormats / sizeof kEventFormats[0] == 5, "one format per block event");

// ---- One event's data --------------------------------------------------------

// Where the fields lie in the data of the formats above; columns: event id,
// then the offsets of dev, sector, nr_sector, rwbs, comm (0: none), error (0:
// none) and cmd (the __data_loc word; 0: none), and the fixed part's size.
struct Layout {
    uint16_t id;
    uint32_t dev, sector, nr_sector, rwbs, comm, error, cmd, size;
};
const Layout kLayouts[] = {
    {2096, 8, 16, 24, 28, 38, 0, 0, 54},   // block_getrq
    {2105, 8, 16, 24, 34, 44, 0, 60, 64},  // block_rq_insert
    {2104, 8, 16, 24, 34, 44, 0, 60, 64},  // block_rq_issue
    {2107, 8, 16, 24, 34, 0, 28, 44, 48},  // block_rq_complete
    {2098, 8, 16, 24, 28, 38, 0, 0, 54},   // block_bio_frontmerge
};
static_assert(sizeof kLayouts / sizeof kLayouts[0] == 5, "one layout per block event");

// One block event's values.
struct Event {
    int kind;  // dkm_trace_kind_t
    uint32_t pid;
    uint32_t dev;  // major << 20 | minor
    uint64_t sector;
    uint32_t nr_sector;  // 512-byte sectors
    const char* rwbs;
    const char* comm;  // up to 15 characters
    int32_t error;
};

template <typename T>
void put(std::string& b, size_t at, T v) {
    if (b.size() < at + sizeof v) b.resize(at + sizeof v, '\0');
    std::memcpy(&b[at], &v, sizeof v);
}

// The data of `e` as the kernel records it in layout `l`: the fixed fields,
// then the (empty) command text its __data_loc word points at.
inline std::string eventData(const Event& e, const Layout& l) {
    std::string b(l.size, '\0');
    put<uint16_t>(b, 0, l.id);
    b[2] = 1;  // flags: interrupts off
    put<int32_t>(b, 4, static_cast<int32_t>(e.pid));
    put<uint32_t>(b, l.dev, e.dev);
    put<uint64_t>(b, l.sector, e.sector);
    put<uint32_t>(b, l.nr_sector, e.nr_sector);
    std::strncpy(&b[l.rwbs], e.rwbs, 10);
    if (l.comm && e.comm) std::strncpy(&b[l.comm], e.comm, 16);
    if (l.error) put<int32_t>(b, l.error, e.error);
    if (l.cmd) {
        put<uint32_t>(b, l.cmd, 1u << 16 | l.size);  // one byte at the end of the fixed part
        b.push_back('\0');
    }
    return b;
}

inline std::string eventData(const Event& e) {
    return eventData(e, kLayouts[e.kind]);
}

// The data of an event of another kind (another id), `size` bytes.
inline std::string otherEventData(uint16_t id, size_t size) {
    std::string b(size, '\x5a');
    put<uint16_t>(b, 0, id);
    return b;
}

// ---- Pages ---------------------------------------------------------------------

constexpr uint32_t kTypePadding = 29, kTypeTimeExtend = 30, kTypeTimeStamp = 31;
constexpr uint32_t kMissedEvents = 1u << 31, kMissedStored = 1u << 30;

// A ring-buffer page: a time stamp, the commit word, then events as the
// kernel writes them (each a 32-bit header of type/length in the low 5 bits
// and a time delta in the high 27, then its data).
class PageBuilder {
public:
    explicit PageBuilder(uint64_t stamp, uint32_t commitSize = 8) : commitSize_(commitSize), stamp_(stamp) {}

    // A data event: its length in the type field (4 * type bytes) up to 112
    // bytes, else (or when asked) type 0 with the length + 4 in the next word.
    PageBuilder& data(uint32_t delta, const std::string& bytes, bool longForm = false) {
        const size_t padded = (bytes.size() + 3) & ~static_cast<size_t>(3);
        if (!longForm && padded <= 112 && padded > 0) {
            header(static_cast<uint32_t>(padded / 4), delta);
        } else {
            header(0, delta);
            word(static_cast<uint32_t>(bytes.size() + 4));
        }
        events_ += bytes;
        events_.resize(events_.size() + (padded - bytes.size()), '\0');
        return *this;
    }
    PageBuilder& event(uint32_t delta, const Event& e, bool longForm = false) {
        return data(delta, eventData(e), longForm);
    }
    // A time delta too large for an event header: 27 bits here, the rest in the next word.
    PageBuilder& timeExtend(uint64_t delta) {
        header(kTypeTimeExtend, static_cast<uint32_t>(delta & ((1u << 27) - 1)));
        return word(static_cast<uint32_t>(delta >> 27));
    }
    // An absolute time (59 bits of the clock).
    PageBuilder& timeStamp(uint64_t t) {
        header(kTypeTimeStamp, static_cast<uint32_t>(t & ((1u << 27) - 1)));
        return word(static_cast<uint32_t>(t >> 27));
    }
    // A discarded event: padding of `skip` bytes after its length word
    // (the length word counts itself: skip + 4 bytes after the header).
    PageBuilder& discarded(uint32_t delta, uint32_t skip) {
        header(kTypePadding, delta);
        word(skip + 4);
        events_.append(skip, '\x77');
        return *this;
    }
    // Padding with time delta 0: the rest of the page is empty.
    PageBuilder& endPadding() { return header(kTypePadding, 0); }
    PageBuilder& header(uint32_t type, uint32_t delta) { return word(type | delta << 5); }
    PageBuilder& word(uint32_t w) {
        put<uint32_t>(events_, events_.size(), w);
        return *this;
    }
    PageBuilder& bytes(const std::string& raw) {
        events_ += raw;
        return *this;
    }
    size_t length() const { return events_.size(); }

    // The page: `size` bytes (0: just the header and the events), its commit
    // word the events' length (or `commit` when given) with `flags` on top.
    std::string page(size_t size = 4096, uint32_t flags = 0, int64_t commit = -1) const {
        std::string b;
        put<uint64_t>(b, 0, stamp_);
        const uint64_t word = static_cast<uint64_t>(commit < 0 ? events_.size() : commit) | flags;
        if (commitSize_ == 8)
            put<uint64_t>(b, 8, word);
        else
            put<uint32_t>(b, 8, static_cast<uint32_t>(word));
        b += events_;
        if (size > b.size()) b.resize(size, '\0');
        return b;
    }

private:
    uint32_t commitSize_;
    uint64_t stamp_;
    std::string events_;
};

}  // namespace tracepages

#endif
