// blkparse's memory of a capture (see dkm_capture_tracking.h): what the
// per-event steps inline there call seldom, the table's growth and the names.
//
// Elapsed times: blkparse tracks requests per device by start sector. A
// get-request (G) sets the allocation time, an insert (I) the queue time and
// shows the time since the allocation (none when no allocation was noted), an
// issue (D) of a file-system request the dispatch time and the time since the
// queue time, a completion (C) the time since the dispatch time, after which
// the request is forgotten; a front merge (F) moves the request to the merged
// request's new start sector. A time never set reads as 0 (blkparse reads
// memory it never wrote there, 0 for fresh memory). Issue and completion
// times of requests it never tracked show no elapsed time.
#include "dkm_capture_tracking.h"

#include <cstdlib>
#include <cstring>

namespace {

using namespace dkm_track_step;

// ---- Requests tracked by start sector ---------------------------------------

// The table starts small (it stays in the cache) and doubles while its
// requests fill more than half of it, up to a size no trace of requests in
// flight reaches; past that its oldest requests go (see track_make_room).
constexpr U32 kFirstTrackBits = 12;
constexpr U32 kLastTrackBits = 20;

// The requests into a table of 1 << bits slots; with `newest` nonzero only
// the requests among the `newest` inserted last. False when memory ran out.
bool track_rebuild(dkm_track_table* t, U32 bits, U32 newest) {
    auto* slots = static_cast<dkm_track*>(std::calloc(size_t{1} << bits, sizeof(dkm_track)));
    if (!slots) return false;
    U32 kept = 0;
    for (U32 i = 0; i <= track_mask(t); ++i) {
        const dkm_track& s = t->slots[i];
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

}  // namespace

// Room for one more request. A full table of the largest size keeps the
// newer half of its requests: blkparse keeps every request never completed,
// the oldest of which will not be seen again.
void dkm_tracking_make_room(dkm_track_table* t) {
    if (track_room(t)) return;
    if (t->bits < kLastTrackBits && track_rebuild(t, t->bits + 1, 0)) return;
    if (t->used < (1u << t->bits) / 4 * 3) return;
    if (!track_rebuild(t, t->bits, (1u << t->bits) / 2)) {  // no memory: every request goes
        t->evictions += t->used;
        std::memset(t->slots, 0, sizeof(dkm_track) << t->bits);
        t->used = 0;
    }
}

namespace {

// ---- Process names ------------------------------------------------------------

constexpr U32 kNameBits = 12;  // processes named; more names are not kept
constexpr U32 kNames = 1u << kNameBits;

dkm_name_entry* name_slot(dkm_name_table* t, U32 pid) {
    for (U32 i = (pid * 2654435761u) >> (32 - kNameBits);; i = (i + 1) & (kNames - 1))
        if (!t->slots[i].used || t->slots[i].pid == pid) return &t->slots[i];
}

// The first name a pid gets stays (blkparse's table); past the table's room
// names are no longer kept.
void name_add(dkm_name_table* t, U32 pid, const char* name, size_t n) {
    if (pid == t->last_pid) return;  // most events are of the same few processes
    dkm_name_entry* e = name_slot(t, pid);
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

// ---- blkparse's tracking ----------------------------------------------------

}  // namespace

bool dkm_tracking_init(dkm_capture_tracking_t* t) {
    *t = dkm_capture_tracking_t{};
    t->tracks.slots = static_cast<dkm_track*>(std::calloc(size_t{1} << kFirstTrackBits, sizeof(dkm_track)));
    t->tracks.bits = kFirstTrackBits;
    t->names.slots = static_cast<dkm_name_entry*>(std::calloc(kNames, sizeof(dkm_name_entry)));
    t->names.last_pid = ~0u;
    return t->tracks.slots && t->names.slots;
}

void dkm_tracking_free(dkm_capture_tracking_t* t) {
    std::free(t->tracks.slots);
    std::free(t->names.slots);
    t->tracks.slots = nullptr;
    t->names.slots = nullptr;
}

void dkm_tracking_name(dkm_capture_tracking_t* t, U32 pid, const char* name, size_t n) {
    name_add(&t->names, pid, name, n);
}

const dkm_name_entry* dkm_tracking_name_of(dkm_capture_tracking_t* t, U32 pid) {
    dkm_name_entry* e = name_slot(&t->names, pid);
    return e->used ? e : nullptr;
}

U32 dkm_tracking_forget_all(dkm_capture_tracking_t* t) {
    const U32 forgotten = t->tracks.used;
    std::memset(t->tracks.slots, 0, sizeof(dkm_track) << t->tracks.bits);
    t->tracks.used = 0;
    return forgotten;
}
