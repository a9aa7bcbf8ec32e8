// Kernel block trace events: their published formats and the ring-buffer
// pages that carry them (see dkm_trace_ring.h).
//
// A page is a header (time stamp, data length) followed by events, each with
// a 32-bit header: 5 bits of type/length and 27 bits of time delta from the
// event before. Types 1..28 are data events of 4 * type bytes; type 0 is a
// data event whose length follows the header; 29 is padding, 30 extends the
// time delta by 32 more bits, 31 is an absolute time stamp.
#include "dkm_trace_ring.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr U32 kTypePadding = 29;
constexpr U32 kTypeTimeExtend = 30;
constexpr U32 kTypeTimeStamp = 31;
constexpr U32 kDeltaBits = 27;
constexpr U64 kCommitLength = (1u << 27) - 1;  // the length's bits; flag bits sit above
constexpr U64 kMissedEvents = 1ull << 31;

// The block-trace action codes of the enabled events, in dkm_trace_kind_t order.
constexpr U32 kActionCode[DKM_TRACE_KINDS] = {DKM_TA_GETRQ, DKM_TA_INSERT, DKM_TA_ISSUE, DKM_TA_COMPLETE,
                                              DKM_TA_FRONTMERGE};

U64 load(const unsigned char* p, U32 size) {
    switch (size) {
        case 1:
            return p[0];
        case 2: {
            U16 v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case 4: {
            U32 v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case 8: {
            U64 v;
            std::memcpy(&v, p, 8);
            return v;
        }
        default:
            return 0;
    }
}

U32 load32(const unsigned char* p) {
    return static_cast<U32>(load(p, 4));
}

// The number after `key` on the line (at most 32 bits), or -1.
long long number_after(const char* line, const char* end, const char* key) {
    const size_t k = std::strlen(key);
    for (const char* p = line; p + k <= end; ++p)
        if (std::memcmp(p, key, k) == 0) {
            char* stop = nullptr;
            long long v = std::strtoll(p + k, &stop, 10);
            return stop == p + k || v < 0 || v > 0xffffffffll ? -1 : v;
        }
    return -1;
}

// The declared name of a "field:<type> <name>[<n>];" line: the last word
// before the semicolon, without an array bound.
size_t field_name(const char* decl, const char* semicolon, const char** name) {
    const char* e = semicolon;
    const char* bracket = static_cast<const char*>(std::memchr(decl, '[', static_cast<size_t>(e - decl)));
    if (bracket) e = bracket;
    while (e > decl && e[-1] == ' ') --e;
    const char* b = e;
    while (b > decl && b[-1] != ' ' && b[-1] != '\t' && b[-1] != ':') --b;
    *name = b;
    return static_cast<size_t>(e - b);
}

// Calls `take` for each field line of a format text with its name, offset and size.
template <typename Take>
void for_each_field(const char* text, Take take) {
    for (const char* line = text; line && *line;) {
        const char* end = std::strchr(line, '\n');
        if (!end) end = line + std::strlen(line);
        const char* decl = std::strstr(line, "field:");
        if (decl && decl < end) {
            decl += 6;
            const char* semicolon =
                static_cast<const char*>(std::memchr(decl, ';', static_cast<size_t>(end - decl)));
            long long offset = number_after(decl, end, "offset:");
            long long size = number_after(decl, end, "size:");
            if (semicolon && offset >= 0 && size >= 0) {
                const char* name = nullptr;
                size_t n = field_name(decl, semicolon, &name);
                take(name, n, static_cast<U32>(offset), static_cast<U32>(size));
            }
        }
        line = *end ? end + 1 : end;
    }
}

bool named(const char* name, size_t n, const char* want) {
    return std::strlen(want) == n && std::memcmp(name, want, n) == 0;
}

bool loadable(const dkm_trace_field_t& f) {
    return f.size == 1 || f.size == 2 || f.size == 4 || f.size == 8;
}

}  // namespace

const char* const dkm_trace_event_names[DKM_TRACE_KINDS] = {
    "block_getrq", "block_rq_insert", "block_rq_issue", "block_rq_complete", "block_bio_frontmerge",
};

bool dkm_trace_parse_header_page(const char* text, dkm_trace_formats_t* f) {
    bool commit = false, data = false;
    for_each_field(text, [&](const char* name, size_t n, U32 offset, U32 size) {
        if (named(name, n, "commit")) {
            f->commit_offset = offset;
            f->commit_size = size;
            commit = size == 4 || size == 8;
        } else if (named(name, n, "data")) {
            f->data_offset = offset;
            data = true;
        }
    });
    // The page's time stamp takes its first 8 bytes.
    return commit && data && f->commit_offset >= 8 &&
           f->data_offset >= static_cast<U64>(f->commit_offset) + f->commit_size;  // no 32-bit wrap
}

bool dkm_trace_parse_event_format(const char* text, dkm_trace_event_format_t* ev) {
    std::memset(ev, 0, sizeof *ev);
    const char* id = std::strstr(text, "\nID:");
    long number = id ? std::strtol(id + 4, nullptr, 10) : -1;
    if (number <= 0 || number > 0xffff) return false;
    ev->id = static_cast<U32>(number);
    struct {
        const char* name;
        dkm_trace_field_t* field;
    } const wanted[] = {{"common_pid", &ev->pid},      {"dev", &ev->dev},     {"sector", &ev->sector},
                        {"nr_sector", &ev->nr_sector}, {"bytes", &ev->bytes}, {"rwbs", &ev->rwbs},
                        {"comm", &ev->comm},           {"error", &ev->error}};
    for_each_field(text, [&](const char* name, size_t n, U32 offset, U32 size) {
        for (const auto& w : wanted)
            if (named(name, n, w.name)) *w.field = {offset, size};
    });
    return loadable(ev->pid) && loadable(ev->dev) && loadable(ev->sector) && loadable(ev->nr_sector) &&
           ev->rwbs.size > 0 && (ev->error.size == 0 || loadable(ev->error));
}

U32 dkm_trace_rwbs_categories(const char* rwbs, size_t n) {
    size_t i = 0;
    U32 bits = 0;
    // A leading F is the flush before the request, when another operation follows.
    if (n > 1 && rwbs[0] == 'F' && rwbs[1] != '\0' && std::strchr("WRDFN", rwbs[1])) {
        bits |= DKM_TC_FLUSH;
        ++i;
    }
    if (i < n) switch (rwbs[i++]) {
            case 'W':
                bits |= DKM_TC_WRITE;
                break;
            case 'R':
                bits |= DKM_TC_READ;
                break;
            case 'D':
                bits |= DKM_TC_DISCARD | DKM_TC_WRITE;
                if (i < n && rwbs[i] == 'E') ++i;  // secure erase: a discard as block traces show it
                break;
            case 'F':  // a flush of its own: a request without data, not a write
                bits |= DKM_TC_FLUSH | DKM_TC_READ;
                break;
            case 'N':  // no data: not a write, so a read by its category as block traces mark it
                bits |= DKM_TC_READ;
                break;
            default:
                break;
        }
    for (; i < n && rwbs[i] != '\0'; ++i) switch (rwbs[i]) {
            case 'F':
                bits |= DKM_TC_FUA;
                break;
            case 'A':
                bits |= DKM_TC_AHEAD;
                break;
            case 'S':
                bits |= DKM_TC_SYNC;
                break;
            case 'M':
                bits |= DKM_TC_META;
                break;
            default:
                break;
        }
    return bits;
}

namespace {

struct page_reader {
    const dkm_trace_formats_t& f;
    U32 cpu;
    dkm_trace_sink_t sink;
    void* ctx;
    dkm_trace_page_result_t result;
};

int kind_of(const dkm_trace_formats_t& f, U32 id) {
    for (int k = 0; k < DKM_TRACE_KINDS; ++k)
        if (f.events[k].id == id) return k;
    return -1;
}

// One data event: a block event of an enabled kind becomes a record.
void take_event(page_reader* pr, const unsigned char* data, U32 length, U64 time) {
    if (length < 2) return;
    const int kind = kind_of(pr->f, static_cast<U32>(load(data, 2)));
    if (kind < 0) return;
    const dkm_trace_event_format_t& ev = pr->f.events[kind];
    auto fits = [length](const dkm_trace_field_t& field) {
        return static_cast<U64>(field.offset) + field.size <= length;  // no 32-bit wrap
    };
    if (!fits(ev.pid) || !fits(ev.dev) || !fits(ev.sector) || !fits(ev.nr_sector) || !fits(ev.rwbs) ||
        !fits(ev.comm) || !fits(ev.error)) {
        pr->result.damaged = true;
        return;
    }
    const char* rwbs = reinterpret_cast<const char*>(data + ev.rwbs.offset);
    const size_t rwbs_len = strnlen(rwbs, ev.rwbs.size);
    dkm_capture_record_t r;
    std::memset(&r, 0, sizeof r);
    r.time = time;
    r.sector = load(data + ev.sector.offset, ev.sector.size);
    r.bytes = static_cast<U32>(load(data + ev.nr_sector.offset, ev.nr_sector.size) << 9);
    // Request events (not the bio events G and F) belong to file-system
    // requests, as a block-trace capture marks them.
    const U32 fs = kind == DKM_TRACE_GETRQ || kind == DKM_TRACE_FRONTMERGE ? 0 : DKM_TC_FS;
    r.action = kActionCode[kind] | DKM_TC_ACT(dkm_trace_rwbs_categories(rwbs, rwbs_len) | fs);
    r.pid = static_cast<U32>(load(data + ev.pid.offset, ev.pid.size));
    r.device = static_cast<U32>(load(data + ev.dev.offset, ev.dev.size));
    r.cpu = pr->cpu;
    if (ev.error.size) r.error = static_cast<U16>(load(data + ev.error.offset, ev.error.size));
    const char* comm = ev.comm.size ? reinterpret_cast<const char*>(data + ev.comm.offset) : nullptr;
    pr->sink(pr->ctx, r, comm, comm ? strnlen(comm, ev.comm.size) : 0);
    ++pr->result.events;
}

// Padding at `at`: where the events go on (`end` when the rest of the page
// is empty), or nullptr when it does not fit the data.
const unsigned char* after_padding(const unsigned char* at, const unsigned char* end, U32 delta) {
    if (delta == 0) return end;  // the rest of the page is empty
    if (end - at < 8) return nullptr;
    const U32 skip = load32(at + 4);  // a discarded event: the bytes after its header
    if (skip > static_cast<size_t>(end - at) - 4) return nullptr;
    return at + 4 + skip;
}

// Where the data of the data event at `at` lies; false when it does not fit.
bool data_of(const unsigned char* at, const unsigned char* end, U32 type, const unsigned char** data,
             U32* length) {
    if (type == 0) {
        if (end - at < 8) return false;
        const U32 stored = load32(at + 4);  // the data's length and this word's
        if (stored < 4) return false;
        *length = stored - 4;
        *data = at + 8;
    } else {
        *length = type * 4;
        *data = at + 4;
    }
    return *length <= static_cast<size_t>(end - *data);
}

// Walks the events between `at` and `end`; time from the page's stamp.
void walk(page_reader* pr, const unsigned char* at, const unsigned char* end, U64 time) {
    const U64 page_time = time;
    while (end - at >= 4) {
        const U32 header = load32(at);
        const U32 type = header & 31u, delta = header >> 5;
        if (type == kTypePadding) {
            at = after_padding(at, end, delta);
            if (!at) break;
            continue;
        }
        if (type == kTypeTimeExtend || type == kTypeTimeStamp) {
            if (end - at < 8) break;
            const U64 high = static_cast<U64>(load32(at + 4)) << kDeltaBits;
            // A time stamp holds 59 bits of the clock; the bits above come from the page's stamp.
            time = type == kTypeTimeExtend ? time + high + delta
                                           : (high | delta) | (page_time & ~((1ull << 59) - 1));
            at += 8;
            continue;
        }
        const unsigned char* data = nullptr;
        U32 length = 0;
        if (!data_of(at, end, type, &data, &length)) break;
        time += delta;
        take_event(pr, data, length, time);
        at = data + ((static_cast<size_t>(length) + 3) & ~static_cast<size_t>(3));
        if (at > end) return;
    }
    if (at != end) pr->result.damaged = true;  // also when `at` is null: an event that did not fit
}

}  // namespace

dkm_trace_page_result_t dkm_trace_decode_page(const dkm_trace_formats_t& f, const unsigned char* page,
                                              size_t n, U32 cpu, dkm_trace_sink_t sink, void* ctx) {
    page_reader pr{f, cpu, sink, ctx, {0, 0, false, false}};
    if (n < f.data_offset || n < f.commit_offset + f.commit_size) {
        pr.result.damaged = n != 0;
        return pr.result;
    }
    const U64 commit = load(page + f.commit_offset, f.commit_size);
    pr.result.missed = (commit & kMissedEvents) != 0;
    U64 length = commit & kCommitLength;
    if (length > n - f.data_offset) {
        pr.result.damaged = true;
        length = n - f.data_offset;
    }
    pr.result.time = load(page, 8);
    walk(&pr, page + f.data_offset, page + f.data_offset + length, pr.result.time);
    return pr.result;
}
