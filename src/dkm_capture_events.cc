// Capture events turned into what `blkparse -t` would print for them, and
// from there into the conversion's event handling.
//
// Elapsed times: blkparse tracks requests per device (the device of the
// file) by start sector. A get-request (G) sets the allocation time, an
// insert (I) the queue time and shows the time since the allocation (none
// when no allocation was noted), an issue (D) of a file-system request the
// dispatch time and the time since the queue time, a completion (C) the time
// since the dispatch time, after which the request is forgotten; a front
// merge (F) moves the request to the merged request's new start sector. A
// time never set reads as 0 (blkparse reads memory it never wrote there, 0
// for fresh memory). Issue and completion times of requests it never tracked
// show no elapsed time.
//
// Most events go straight to the tokenizer's event steps with the values
// their line shows (dkm_blktrace_event.h). Events whose line those steps
// would not take directly (no elapsed time, no sector count, numbers too long
// for the in-place tokenizer, payload dumps, messages, process names with a
// line break) and every event while the detailed log is written are printed
// as blkparse prints them and the text goes through the tokenizer line by line.
#include "dkm_capture_events.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dkm_batch_writer.h"
#include "dkm_blktrace_event.h"
#include "dkm_conversion_log.h"
#include "dkm_conversion_state.h"
#include "dkm_dev_map.h"
#include "dkm_err.h"
#include "dkm_field_cut.h"
#include "dkm_line_scan.h"
#include "dkm_record_list.h"
#include "dkm_rwbs.h"
#include "dkm_tokenizer.h"

namespace {

constexpr U64 kNoElapsed = ~0ull;
constexpr U64 kLongNumber = 1000000000000000ull;  // 16 digits: left to the text path
constexpr U64 kSecond = 1000000000ull;
constexpr size_t kTextSize = size_t{4} * 65536;  // the longest line an event can print, and more
constexpr size_t kShownPayload = 1024;           // payload bytes a dump shows at most

// ---- Requests tracked by start sector ---------------------------------------

struct track {
    U64 sector;
    U64 allocation, queue, dispatch;
    U32 device;  // index + 1; 0: free slot
    U32 serial;  // insertion order, for eviction
};

// The table starts small (it stays in the cache) and doubles while its
// requests fill more than half of it, up to a size no trace of requests in
// flight reaches; past that its oldest requests go (see track_evict_old).
constexpr U32 kFirstTrackBits = 12;
constexpr U32 kLastTrackBits = 20;

struct track_table {
    track* slots;
    U32 bits;  // 1 << bits slots
    U32 used;
    U32 serial;
    U64 evictions;
};

U32 track_mask(const track_table* t) {
    return (1u << t->bits) - 1;
}

U32 track_hash(U32 device, U64 sector, U32 bits) {
    U64 h = (sector ^ (static_cast<U64>(device) << 56)) * 0x9E3779B97F4A7C15ull;
    return static_cast<U32>(h >> (64 - bits));
}

// The slot of the request at this sector, or the free slot where it would go.
track* track_probe(track_table* t, U32 device, U64 sector) {
    for (U32 i = track_hash(device, sector, t->bits);; i = (i + 1) & track_mask(t)) {
        track* s = &t->slots[i];
        if (s->device == 0 || (s->device == device + 1 && s->sector == sector)) return s;
    }
}

track* track_find(track_table* t, U32 device, U64 sector) {
    track* s = track_probe(t, device, sector);
    return s->device != 0 ? s : nullptr;
}

track* track_place(track* slots, U32 bits, const track& entry) {
    const U32 mask = (1u << bits) - 1;
    for (U32 i = track_hash(entry.device - 1, entry.sector, bits);; i = (i + 1) & mask)
        if (slots[i].device == 0) {
            slots[i] = entry;
            return &slots[i];
        }
}

// The requests into a table of 1 << bits slots; with `newest` nonzero only
// the requests among the `newest` inserted last. False when memory ran out.
bool track_rebuild(track_table* t, U32 bits, U32 newest) {
    auto* slots = static_cast<track*>(std::calloc(size_t{1} << bits, sizeof(track)));
    if (!slots) return false;
    U32 kept = 0;
    for (U32 i = 0; i <= track_mask(t); ++i) {
        const track& s = t->slots[i];
        if (s.device == 0) continue;
        if (newest != 0 && t->serial - s.serial > newest) {
            ++t->evictions;
            continue;
        }
        track_place(slots, bits, s);
        ++kept;
    }
    std::free(t->slots);
    t->slots = slots;
    t->bits = bits;
    t->used = kept;
    return true;
}

// Whether one more request fits without the table growing or giving way.
bool track_room(const track_table* t) {
    return t->used < (1u << t->bits) / 2;
}

// Room for one more request. A full table of the largest size keeps the
// newer half of its requests: blkparse keeps every request never completed,
// the oldest of which will not be seen again.
void track_make_room(track_table* t) {
    if (track_room(t)) return;
    if (t->bits < kLastTrackBits && track_rebuild(t, t->bits + 1, 0)) return;
    if (t->used < (1u << t->bits) / 4 * 3) return;
    if (!track_rebuild(t, t->bits, (1u << t->bits) / 2)) {  // no memory: every request goes
        t->evictions += t->used;
        std::memset(t->slots, 0, sizeof(track) << t->bits);
        t->used = 0;
    }
}

// A request at a sector the table does not hold yet.
// A new request's entry, counted in the table (not yet placed).
track track_new(track_table* t, U32 device, U64 sector) {
    ++t->used;
    return track{sector, 0, 0, 0, device + 1, t->serial++};
}

track* track_add(track_table* t, U32 device, U64 sector) {
    track_make_room(t);
    return track_place(t->slots, t->bits, track_new(t, device, sector));
}

// Removes a slot, moving later entries of its probe run back.
void track_erase(track_table* t, track* s) {
    U32 hole = static_cast<U32>(s - t->slots);
    t->slots[hole].device = 0;
    --t->used;
    for (U32 i = (hole + 1) & track_mask(t); t->slots[i].device != 0; i = (i + 1) & track_mask(t)) {
        track moved = t->slots[i];
        t->slots[i].device = 0;
        track_place(t->slots, t->bits, moved);
    }
}

// ---- Request types ---------------------------------------------------------

// The RWBS text of a request depends on eight of its properties: the texts
// of all 256 combinations are made once, with whether the profile holds them.
struct rwbs_kind {
    char text[DKM_RWBS_TEXT_SIZE];
    bool profiled;
};

// The key of a request's category bits (all but "has data"), made once for
// every value of the category word.
U8 category_key(U32 c) {
    return static_cast<U8>(((c & DKM_TC_FLUSH) ? 1u : 0u) | ((c & DKM_TC_DISCARD) ? 2u : 0u) |
                           ((c & DKM_TC_WRITE) ? 4u : 0u) | ((c & DKM_TC_FUA) ? 16u : 0u) |
                           ((c & DKM_TC_AHEAD) ? 32u : 0u) | ((c & DKM_TC_SYNC) ? 64u : 0u) |
                           ((c & DKM_TC_META) ? 128u : 0u));
}

// flush F, then D (discard) / W (write) / R (any other request with data) /
// N (none), then F (FUA), A (read-ahead), S (sync), M (metadata).
void make_rwbs(U32 key, rwbs_kind* kind) {
    int i = 0;
    char* t = kind->text;
    if (key & 1u) t[i++] = 'F';
    t[i++] = (key & 2u) ? 'D' : (key & 4u) ? 'W' : (key & 8u) ? 'R' : 'N';
    if (key & 16u) t[i++] = 'F';
    if (key & 32u) t[i++] = 'A';
    if (key & 64u) t[i++] = 'S';
    if (key & 128u) t[i++] = 'M';
    t[i] = '\0';
    kind->profiled = dkm_rwbs_profiled(t, static_cast<size_t>(i));
}

// ---- Process names ------------------------------------------------------------

struct name_entry {
    U32 pid;
    bool used;
    bool line_break;  // the name holds a line feed: its lines break in two
    char text[16];
};

constexpr U32 kNameBits = 12;  // processes named; more names are not kept
constexpr U32 kNames = 1u << kNameBits;

struct name_table {
    name_entry* slots;
    U32 used;
    U32 last_pid;         // the pid looked up last, known to have a name (~0u: none)
    bool any_line_break;  // some name holds a line feed
};

name_entry* name_slot(name_table* t, U32 pid) {
    for (U32 i = (pid * 2654435761u) >> (32 - kNameBits);; i = (i + 1) & (kNames - 1))
        if (!t->slots[i].used || t->slots[i].pid == pid) return &t->slots[i];
}

const name_entry* name_find(name_table* t, U32 pid) {
    name_entry* e = name_slot(t, pid);
    return e->used ? e : nullptr;
}

// The first name a pid gets stays (blkparse's table); past the table's room
// names are no longer kept.
void name_add(name_table* t, U32 pid, const char* name, size_t n) {
    if (pid == t->last_pid) return;  // most events are of the same few processes
    name_entry* e = name_slot(t, pid);
    if (e->used) t->last_pid = pid;
    if (e->used || t->used >= kNames / 4 * 3) return;
    e->used = true;
    e->pid = pid;
    if (n > 15) n = 15;
    std::memcpy(e->text, name, n);
    e->text[n] = '\0';
    e->line_break = std::strchr(e->text, '\n') != nullptr;
    t->any_line_break = t->any_line_break || e->line_break;
    ++t->used;
}

}  // namespace

struct dkm_capture_events {
    rwbs_kind rwbs[256];
    U8 category_keys[65536];  // category word -> RWBS key without its "has data" bit
    struct {
        U32 device;  // ~0u: none
        S32 dev_id;
    } dev_ids[64];  // device map look-ups, by a hash of the device: the map never changes
    track_table tracks;
    name_table names;
    char* text;  // a line as blkparse prints it
    dkm_item_t* items;
};

dkm_capture_events* dkm_capture_events_new() {
    auto* e = static_cast<dkm_capture_events*>(std::calloc(1, sizeof(dkm_capture_events)));
    if (!e) return nullptr;
    e->tracks.slots = static_cast<track*>(std::calloc(size_t{1} << kFirstTrackBits, sizeof(track)));
    e->tracks.bits = kFirstTrackBits;
    e->names.slots = static_cast<name_entry*>(std::calloc(kNames, sizeof(name_entry)));
    e->text = static_cast<char*>(std::malloc(kTextSize));
    e->items = static_cast<dkm_item_t*>(std::calloc(DKM_ITEM_COUNT, sizeof(dkm_item_t)));
    if (!e->tracks.slots || !e->names.slots || !e->text || !e->items) {
        dkm_capture_events_free(e);
        return nullptr;
    }
    for (U32 key = 0; key < 256; ++key) make_rwbs(key, &e->rwbs[key]);
    for (U32 c = 0; c < 65536; ++c) e->category_keys[c] = category_key(c);
    for (auto& d : e->dev_ids) d.device = ~0u;
    e->names.last_pid = ~0u;
    return e;
}

void dkm_capture_events_free(dkm_capture_events* e) {
    if (!e) return;
    std::free(e->tracks.slots);
    std::free(e->names.slots);
    std::free(e->text);
    std::free(e->items);
    std::free(e);
}

void dkm_capture_events_name(void* e, U32 pid, const char* name, size_t n) {
    name_add(&static_cast<dkm_capture_events*>(e)->names, pid, name, n);
}

U64 dkm_capture_events_evictions(const dkm_capture_events* e) {
    return e->tracks.evictions;
}

namespace {

// ---- blkparse's tracking ----------------------------------------------------

// A request made by G or I takes the pid's name "unknown" when it has none.
// While the table has room, the new request takes the free slot its search
// ended at, as track_add would place it.
track* track_for(dkm_capture_events* e, U32 device, const dkm_capture_record_t& r) {
    track_table* t = &e->tracks;
    track* s = track_probe(t, device, r.sector);
    if (s->device != 0) return s;
    name_add(&e->names, r.pid, "unknown", 7);
    if (!track_room(t)) return track_add(t, device, r.sector);
    *s = track_new(t, device, r.sector);
    return s;
}

U64 track_insert(dkm_capture_events* e, U32 device, const dkm_capture_record_t& r) {
    track* s = track_for(e, device, r);
    s->queue = r.time;
    return s->allocation == 0 ? kNoElapsed : r.time - s->allocation;
}

U64 track_issue(dkm_capture_events* e, U32 device, const dkm_capture_record_t& r) {
    if (!(r.action & DKM_TC_ACT(DKM_TC_FS))) return kNoElapsed;
    track* s = track_find(&e->tracks, device, r.sector);
    if (!s) return kNoElapsed;
    s->dispatch = r.time;
    return r.time - s->queue;
}

U64 track_complete(dkm_capture_events* e, U32 device, const dkm_capture_record_t& r) {
    track* s = track_find(&e->tracks, device, r.sector);
    if (!s) return kNoElapsed;
    U64 elapsed = r.time - s->dispatch;
    track_erase(&e->tracks, s);
    return elapsed;
}

void track_front_merge(dkm_capture_events* e, U32 device, const dkm_capture_record_t& r) {
    const U32 blocks = r.bytes >> 9;
    track* s = track_find(&e->tracks, device, r.sector + blocks);
    if (!s) return;
    track moved = *s;
    track_erase(&e->tracks, s);
    moved.sector -= blocks;
    // blkparse drops a request moved onto a sector already tracked.
    if (track_find(&e->tracks, device, moved.sector)) return;
    track_make_room(&e->tracks);
    track_place(e->tracks.slots, e->tracks.bits, moved);
    ++e->tracks.used;
}

// ---- The line's fields ----------------------------------------------------------

// The action codes of the capture (the low 16 bits of the action word), and
// the letters blkparse shows for them.
enum action_code : U32 {
    kQueue = 1,
    kBackMerge,
    kFrontMerge,
    kGetRequest,
    kSleep,
    kRequeue,
    kIssue,
    kComplete,
    kPlug,
    kUnplug,
    kUnplugTimer,
    kInsert,
    kSplit,
    kBounce,
    kRemap,
};
const char* const kLetters[] = {"",  "Q", "M", "F",  "G", "S", "R", "D",
                                "C", "P", "U", "UT", "I", "X", "B", "A"};

U32 be32_at(const char* p) {
    U32 v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap32(v);
}

U64 be64_at(const char* p) {
    U64 v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

// The first n payload bytes, zero where the payload is shorter.
void payload_bytes(const dkm_capture_stream_t* s, const dkm_capture_record_t& r, char* to, size_t n) {
    std::memset(to, 0, n);
    std::memcpy(to, dkm_capture_payload(s, &r), r.pdu_len < n ? r.pdu_len : n);
}

// The remap's target device and source (device_from, device_to, sector_from, big-endian).
struct remap {
    U32 from, to;
    U64 sector;
};
remap remap_of(const dkm_capture_stream_t* s, const dkm_capture_record_t& r) {
    char p[16];
    payload_bytes(s, r, p, sizeof p);
    return remap{be32_at(p), be32_at(p + 4), be64_at(p + 8)};
}

U32 payload_int(const dkm_capture_stream_t* s, const dkm_capture_record_t& r) {
    char p[8];
    payload_bytes(s, r, p, sizeof p);
    return static_cast<U32>(be64_at(p));
}

// What one event shows.
struct shown {
    const dkm_capture_stream_t* s;
    const dkm_capture_record_t* r;
    const char* action;  // the action letters
    bool request;        // an insert, issue or completion (the action C, D or I)
    U64 elapsed;         // kNoElapsed: none
    U32 device;          // the device the line shows
    const char* rwbs;
    bool profiled;  // a request type the profile holds
};

// ---- The text path ----------------------------------------------------------------

// The payload as blkparse dumps it: hex bytes, ".." for trailing zeros.
size_t dump_payload(const shown& ev, char* out) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(dkm_capture_payload(ev.s, ev.r));
    size_t n = ev.r->pdu_len < kShownPayload ? ev.r->pdu_len : kShownPayload;
    size_t len = 0;
    for (size_t i = 0; i < n; ++i) {
        len += static_cast<size_t>(std::sprintf(out + len, i ? " %02x" : "%02x", p[i]));
        bool rest_zero = true;
        for (size_t j = i; j < n && rest_zero; ++j) rest_zero = p[j] == 0;
        if (p[i] == 0 && rest_zero) {
            len += static_cast<size_t>(std::sprintf(out + len, " .."));
            break;
        }
    }
    out[len] = '\0';
    return len;
}

const char* name_text(dkm_capture_events* e, U32 pid) {
    const name_entry* n = name_find(&e->names, pid);
    return n ? n->text : "(null)";
}

// The payload dump "(...) " of a passthrough insert, issue or completion;
// empty for every other event.
struct shown_payload {
    bool shown;
    char text[kShownPayload * 3 + 8];
};

void payload_of(const shown& ev, shown_payload* p) {
    const bool pc = (ev.r->action & DKM_TC_ACT(DKM_TC_PC)) != 0;
    const char a = ev.action[0];
    p->shown = pc && (a == 'D' || a == 'C' || a == 'I') && ev.r->pdu_len > 0;
    if (p->shown) (void)dump_payload(ev, p->text);
}

// The tail of a completion or requeue line: its error value where a process name would stand.
int completion_tail(const shown& ev, const shown_payload& pdu, char* out, size_t room) {
    const dkm_capture_record_t& r = *ev.r;
    const unsigned long long sector = r.sector, elapsed = ev.elapsed;
    const unsigned blocks = r.bytes >> 9;
    if (r.action & DKM_TC_ACT(DKM_TC_PC))
        return pdu.shown ? std::snprintf(out, room, "(%s) [%d]\n", pdu.text, r.error)
                         : std::snprintf(out, room, "[%d]\n", r.error);
    if (ev.elapsed != kNoElapsed)
        return blocks ? std::snprintf(out, room, "%llu + %u (%8llu) [%d]\n", sector, blocks, elapsed, r.error)
                      : std::snprintf(out, room, "%llu (%8llu) [%d]\n", sector, elapsed, r.error);
    return blocks ? std::snprintf(out, room, "%llu + %u [%d]\n", sector, blocks, r.error)
                  : std::snprintf(out, room, "%llu [%d]\n", sector, r.error);
}

// The tail of an issue, insert, queue or bounce line.
int request_tail(const shown& ev, const shown_payload& pdu, const char* name, char* out, size_t room) {
    const dkm_capture_record_t& r = *ev.r;
    const unsigned long long sector = r.sector, elapsed = ev.elapsed;
    const unsigned blocks = r.bytes >> 9;
    if (r.action & DKM_TC_ACT(DKM_TC_PC))
        return pdu.shown ? std::snprintf(out, room, "%u (%s) [%s]\n", r.bytes, pdu.text, name)
                         : std::snprintf(out, room, "%u [%s]\n", r.bytes, name);
    if (ev.elapsed != kNoElapsed)
        return blocks ? std::snprintf(out, room, "%llu + %u (%8llu) [%s]\n", sector, blocks, elapsed, name)
                      : std::snprintf(out, room, "(%8llu) [%s]\n", elapsed, name);
    return blocks ? std::snprintf(out, room, "%llu + %u [%s]\n", sector, blocks, name)
                  : std::snprintf(out, room, "[%s]\n", name);
}

// The tail of the other lines: merges, get and sleep requests, plugs,
// unplugs, remaps and splits.
int other_tail(const shown& ev, const char* name, char* out, size_t room) {
    const dkm_capture_record_t& r = *ev.r;
    const unsigned long long sector = r.sector;
    const unsigned blocks = r.bytes >> 9;
    switch (ev.action[0]) {
        case 'P':
            return std::snprintf(out, room, "[%s]\n", name);
        case 'U':
            return std::snprintf(out, room, "[%s] %u\n", name, payload_int(ev.s, r));
        case 'A': {
            remap m = remap_of(ev.s, r);
            return std::snprintf(out, room, "%llu + %u <- (%d,%d) %llu\n", sector, blocks,
                                 static_cast<int>(m.from >> 20), static_cast<int>(m.from & 0xfffff),
                                 static_cast<unsigned long long>(m.sector));
        }
        case 'X':
            return std::snprintf(out, room, "%llu / %u [%s]\n", sector, payload_int(ev.s, r), name);
        default:  // M, F, G, S
            return blocks ? std::snprintf(out, room, "%llu + %u [%s]\n", sector, blocks, name)
                          : std::snprintf(out, room, "[%s]\n", name);
    }
}

// The tail of a line after its RWBS column.
int format_tail(dkm_capture_events* e, const shown& ev, char* out, size_t room) {
    shown_payload pdu;
    payload_of(ev, &pdu);
    const char* name = name_text(e, ev.r->pid);
    switch (ev.action[0]) {
        case 'R':
        case 'C':
            return completion_tail(ev, pdu, out, room);
        case 'D':
        case 'I':
        case 'Q':
        case 'B':
            return request_tail(ev, pdu, name, out, room);
        default:
            return other_tail(ev, name, out, room);
    }
}

// The whole line of an event, as blkparse prints it. Its length.
size_t format_line(dkm_capture_events* e, const shown& ev) {
    const dkm_capture_record_t& r = *ev.r;
    int n = std::snprintf(e->text, kTextSize, "%3d,%-3d %2d %8d %5d.%09lu %5u %2s %3s ",
                          static_cast<int>(ev.device >> 20), static_cast<int>(ev.device & 0xfffff),
                          static_cast<int>(r.cpu), static_cast<int>(r.sequence),
                          static_cast<int>(r.time / kSecond), static_cast<unsigned long>(r.time % kSecond),
                          r.pid, ev.action, ev.rwbs);
    n += format_tail(e, ev, e->text + n, kTextSize - static_cast<size_t>(n));
    return static_cast<size_t>(n) < kTextSize ? static_cast<size_t>(n) : kTextSize - 1;
}

// A message record's line.
__attribute__((noinline)) size_t format_message(dkm_capture_events* e, const dkm_capture_stream_t* s,
                                                const dkm_capture_record_t& r) {
    char* msg = e->text + kTextSize / 2;  // the message, terminated
    std::memcpy(msg, dkm_capture_payload(s, &r), r.pdu_len);
    msg[r.pdu_len] = '\0';
    int n = std::snprintf(e->text, kTextSize / 2, "%3d,%-3d %2d %8s %5d.%09lu %5u %2s %3s %s\n",
                          static_cast<int>(r.device >> 20), static_cast<int>(r.device & 0xfffff),
                          static_cast<int>(r.cpu), "0", static_cast<int>(r.time / kSecond),
                          static_cast<unsigned long>(r.time % kSecond), 0u, "m", "N", msg);
    return static_cast<size_t>(n) < kTextSize / 2 ? static_cast<size_t>(n) : kTextSize / 2 - 1;
}

// The text through the tokenizer, a line (or a piece as fgets cuts it) at a time.
S32 tokenize_text(dkm_capture_events* e, dkm_batch_loop_t* loop, size_t length) {
    const dkm_tokenizer_t tokenize = dkm_detail_logged() ? blktrace_tokenize : blktrace_tokenize_fast;
    for (size_t at = 0; at < length;) {
        if (!dkm_batch_loop_next(loop)) return DKM_CAPTURE_STOP;
        const char* start = e->text + at;
        size_t n = length - at;
        if (n > DKM_LINE_BUF_SIZE - 1) n = DKM_LINE_BUF_SIZE - 1;
        const char* lf = static_cast<const char*>(std::memchr(start, '\n', n));
        if (lf) n = static_cast<size_t>(lf - start) + 1;
        std::memcpy(dkm_reader_line_buf, start, n);
        dkm_reader_line_buf[n] = '\0';
        at += n;
        dkm_scan_line_reset();
        dkm_clear_items(e->items);
        DKM_TRACE(KSQ_LOG_DETAIL, "trace line %s\n", dkm_reader_line_buf);
        S32 result = tokenize(loop->filled, e->items, loop->line);
        if (result == DKM_TOKENIZE_END && !*loop->batch_failed) {
            DKM_TRACE(KSQ_LOG_FAILURE, " End parsing\n");
            if (dkm_batch_loop_settle(loop) != 0) return DKM_ERR_DISK_NO_SPACE;
            return DKM_CAPTURE_STOP;
        }
        if (dkm_batch_loop_take(loop, result, false) != 0) return DKM_ERR_DISK_NO_SPACE;
    }
    return DKM_CAPTURE_GO_ON;
}

// Out of line, as is the message step: few events take the text path, and
// its formatting inlined would weigh on every event's own code.
__attribute__((noinline)) S32 by_text(dkm_capture_events* e, dkm_batch_loop_t* loop, const shown& ev) {
    return tokenize_text(e, loop, format_line(e, ev));
}

// ---- The direct path ----------------------------------------------------------

// An insert, issue or completion of a listed device.
S32 request_event(dkm_batch_loop_t* loop, const shown& ev, S32 dev_id) {
    const dkm_capture_record_t& r = *ev.r;
    const U32 blocks = r.bytes >> 9;
    const char action = ev.action[0];
    if (!ev.profiled) {
        const U64 sector = r.sector;
        dkm_blk_account_unprofiled_read(static_cast<U32>(dev_id), action, ev.rwbs,
                                        action == 'C' ? &sector : nullptr, action == 'C' ? blocks : 0);
        return dkm_batch_loop_take(loop, DKM_TOKENIZE_NO_RECORD, false);
    }
    dkm_io_record_list[loop->filled]->device_id = dev_id;
    dkm_blk_event_t b;
    b.cpu = r.cpu;
    b.pid = r.pid;
    b.sector = static_cast<S64>(r.sector);
    b.count = blocks;
    b.elapsed_ns = static_cast<S64>(ev.elapsed);
    const U64 seconds = r.time / kSecond;
    b.issue_ms = dkm_stamp_split_to_ms(seconds, r.time - seconds * kSecond);
    b.event_second = static_cast<S64>(seconds);
    b.stamp_ns = action == 'D' ? r.time : 0;
    b.action = action;
    b.rwbs0 = ev.rwbs[0];
    return dkm_batch_loop_take(loop, dkm_blk_apply_event(loop->filled, dev_id, b), false);
}

// Whether the in-place tokenizer takes the event's line as the event steps
// below take its values: its numbers within reach, the line not broken by a
// process name.
bool plain_line(dkm_capture_events* e, const shown& ev) {
    const dkm_capture_record_t& r = *ev.r;
    if (r.time >= kSecond * kSecond || r.sector >= kLongNumber) return false;  // 10 digits of seconds
    if (ev.action[0] == 'C' || ev.action[0] == 'A') return true;               // no process name shown
    if (!e->names.any_line_break) return true;
    const name_entry* n = name_find(&e->names, r.pid);
    return !n || !n->line_break;
}

// A profiled request event whose line the event step takes as it stands:
// sector count and elapsed time shown, each short enough.
bool whole_request_line(const shown& ev) {
    if (!ev.request || !ev.profiled) return true;
    return (ev.r->bytes >> 9) != 0 && ev.elapsed != kNoElapsed && ev.elapsed < kLongNumber;
}

S32 show(dkm_capture_events* e, dkm_batch_loop_t* loop, const shown& ev) {
    if (dkm_detail_logged() || (ev.r->action & DKM_TC_ACT(DKM_TC_PC)) || !plain_line(e, ev) ||
        !whole_request_line(ev))
        return by_text(e, loop, ev);
    if (!dkm_batch_loop_next(loop)) return DKM_CAPTURE_STOP;
    auto& known = e->dev_ids[(ev.device ^ (ev.device >> 6) ^ (ev.device >> 20)) & 63];
    if (known.device != ev.device) {
        known.device = ev.device;
        known.dev_id = dkm_dev_map_find(ev.device >> 20, ev.device & 0xfffff);
    }
    const S32 dev_id = known.dev_id;
    if (dev_id < 0) {
        (void)dkm_dev_map_note_missing(ev.device >> 20, ev.device & 0xfffff);
        return dkm_batch_loop_take(loop, DKM_TOKENIZE_NO_RECORD, false);
    }
    if (ev.request) return request_event(loop, ev, dev_id);
    const char a = ev.action[0];
    const S64 sector = static_cast<S64>(ev.r->sector);
    const bool with_sector = a == 'G' && (ev.r->bytes >> 9) != 0;
    dkm_blk_account_letters(static_cast<U32>(dev_id), a == 'G' && ev.action[1] == '\0',
                            with_sector ? &sector : nullptr, with_sector ? ev.r->time : 0,
                            with_sector ? ev.r->pid : 0);
    return dkm_batch_loop_take(loop, DKM_TOKENIZE_NO_RECORD, false);
}

// A file-system event: its tracking; false for the codes blkparse does not
// print (driver data, unknown ones), which show nothing.
bool fs_event(dkm_capture_events* e, shown* ev) {
    const dkm_capture_record_t& r = *ev->r;
    const U32 dev = ev->s->device_index;
    const U32 code = r.action & 0xffffu;
    if (code == 0 || code >= sizeof kLetters / sizeof kLetters[0]) return false;
    ev->action = kLetters[code];
    switch (code) {
        case kFrontMerge:
            track_front_merge(e, dev, r);
            break;
        case kGetRequest:
            track_for(e, dev, r)->allocation = r.time;
            break;
        case kInsert:
            ev->request = true;
            ev->elapsed = track_insert(e, dev, r);
            break;
        case kIssue:
            ev->request = true;
            ev->elapsed = track_issue(e, dev, r);
            break;
        case kComplete:
            ev->request = true;
            ev->elapsed = track_complete(e, dev, r);
            break;
        case kRemap:
            ev->device = remap_of(ev->s, r).to;
            break;
        default:
            break;
    }
    return true;
}

// A passthrough (SCSI command) event: no tracking; false for the codes not shown.
bool pc_event(shown* ev) {
    const U32 code = ev->r->action & 0xffffu;
    switch (code) {
        case kQueue:
        case kGetRequest:
        case kSleep:
        case kRequeue:
            ev->action = kLetters[code];
            return true;
        case kIssue:
        case kComplete:
        case kInsert:
            ev->action = kLetters[code];
            ev->request = true;
            return true;
        default:
            return false;
    }
}

}  // namespace

S32 dkm_capture_event(dkm_capture_events* e, dkm_batch_loop_t* loop, const dkm_capture_stream_t* s,
                      const dkm_capture_record_t& r) {
    if (r.action == DKM_TN_MESSAGE) {
        if (r.pdu_len == 0) return DKM_CAPTURE_GO_ON;
        return tokenize_text(e, loop, format_message(e, s, r));
    }
    if ((r.action >> DKM_TC_SHIFT) == 0) return DKM_CAPTURE_GO_ON;  // no category: not shown
    const rwbs_kind& kind = e->rwbs[e->category_keys[r.action >> DKM_TC_SHIFT] | (r.bytes ? 8u : 0u)];
    shown ev{s, &r, "", false, kNoElapsed, r.device, kind.text, kind.profiled};
    const bool shows = (r.action & DKM_TC_ACT(DKM_TC_PC)) ? pc_event(&ev) : fs_event(e, &ev);
    return shows ? show(e, loop, ev) : DKM_CAPTURE_GO_ON;
}
