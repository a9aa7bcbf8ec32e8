// blkparse's memory of a capture (see dkm_capture_tracking.h).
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

// ---- Requests tracked by start sector ---------------------------------------

// The table starts small (it stays in the cache) and doubles while its
// requests fill more than half of it, up to a size no trace of requests in
// flight reaches; past that its oldest requests go (see track_make_room).
constexpr U32 kFirstTrackBits = 12;
constexpr U32 kLastTrackBits = 20;

U32 track_mask(const dkm_track_table* t) {
    return (1u << t->bits) - 1;
}

U32 track_hash(U32 device, U64 sector, U32 bits) {
    U64 h = (sector ^ (static_cast<U64>(device) << 56)) * 0x9E3779B97F4A7C15ull;
    return static_cast<U32>(h >> (64 - bits));
}

// The slot of the request at this sector, or the free slot where it would go.
dkm_track* track_probe(dkm_track_table* t, U32 device, U64 sector) {
    for (U32 i = track_hash(device, sector, t->bits);; i = (i + 1) & track_mask(t)) {
        dkm_track* s = &t->slots[i];
        if (s->device == 0 || (s->device == device + 1 && s->sector == sector)) return s;
    }
}

dkm_track* track_find(dkm_track_table* t, U32 device, U64 sector) {
    dkm_track* s = track_probe(t, device, sector);
    return s->device != 0 ? s : nullptr;
}

dkm_track* track_place(dkm_track* slots, U32 bits, const dkm_track& entry) {
    const U32 mask = (1u << bits) - 1;
    for (U32 i = track_hash(entry.device - 1, entry.sector, bits);; i = (i + 1) & mask)
        if (slots[i].device == 0) {
            slots[i] = entry;
            return &slots[i];
        }
}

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

// Whether one more request fits without the table growing or giving way.
bool track_room(const dkm_track_table* t) {
    return t->used < (1u << t->bits) / 2;
}

// Room for one more request. A full table of the largest size keeps the
// newer half of its requests: blkparse keeps every request never completed,
// the oldest of which will not be seen again.
void track_make_room(dkm_track_table* t) {
    if (track_room(t)) return;
    if (t->bits < kLastTrackBits && track_rebuild(t, t->bits + 1, 0)) return;
    if (t->used < (1u << t->bits) / 4 * 3) return;
    if (!track_rebuild(t, t->bits, (1u << t->bits) / 2)) {  // no memory: every request goes
        t->evictions += t->used;
        std::memset(t->slots, 0, sizeof(dkm_track) << t->bits);
        t->used = 0;
    }
}

// A new request's entry, counted in the table (not yet placed).
dkm_track track_new(dkm_track_table* t, U32 device, U64 sector) {
    ++t->used;
    return dkm_track{sector, 0, 0, 0, device + 1, t->serial++};
}

dkm_track* track_add(dkm_track_table* t, U32 device, U64 sector) {
    track_make_room(t);
    return track_place(t->slots, t->bits, track_new(t, device, sector));
}

// Removes a slot, moving later entries of its probe run back.
void track_erase(dkm_track_table* t, dkm_track* s) {
    U32 hole = static_cast<U32>(s - t->slots);
    t->slots[hole].device = 0;
    --t->used;
    for (U32 i = (hole + 1) & track_mask(t); t->slots[i].device != 0; i = (i + 1) & track_mask(t)) {
        dkm_track moved = t->slots[i];
        t->slots[i].device = 0;
        track_place(t->slots, t->bits, moved);
    }
}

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

// A request made by G or I takes the pid's name "unknown" when it has none.
// While the table has room, the new request takes the free slot its search
// ended at, as track_add would place it.
dkm_track* track_for(dkm_capture_tracking_t* c, U32 device, const dkm_capture_record_t& r) {
    dkm_track_table* t = &c->tracks;
    dkm_track* s = track_probe(t, device, r.sector);
    if (s->device != 0) return s;
    name_add(&c->names, r.pid, "unknown", 7);
    if (!track_room(t)) return track_add(t, device, r.sector);
    *s = track_new(t, device, r.sector);
    return s;
}

U64 track_insert(dkm_capture_tracking_t* c, U32 device, const dkm_capture_record_t& r) {
    dkm_track* s = track_for(c, device, r);
    s->queue = r.time;
    return s->allocation == 0 ? DKM_TRACK_NO_ELAPSED : r.time - s->allocation;
}

U64 track_issue(dkm_capture_tracking_t* c, U32 device, const dkm_capture_record_t& r) {
    if (!(r.action & DKM_TC_ACT(DKM_TC_FS))) return DKM_TRACK_NO_ELAPSED;
    dkm_track* s = track_find(&c->tracks, device, r.sector);
    if (!s) return DKM_TRACK_NO_ELAPSED;
    s->dispatch = r.time;
    return r.time - s->queue;
}

U64 track_complete(dkm_capture_tracking_t* c, U32 device, const dkm_capture_record_t& r) {
    dkm_track* s = track_find(&c->tracks, device, r.sector);
    if (!s) return DKM_TRACK_NO_ELAPSED;
    U64 elapsed = r.time - s->dispatch;
    track_erase(&c->tracks, s);
    return elapsed;
}

void track_front_merge(dkm_capture_tracking_t* c, U32 device, const dkm_capture_record_t& r) {
    const U32 blocks = r.bytes >> 9;
    dkm_track* s = track_find(&c->tracks, device, r.sector + blocks);
    if (!s) return;
    dkm_track moved = *s;
    track_erase(&c->tracks, s);
    moved.sector -= blocks;
    // blkparse drops a request moved onto a sector already tracked.
    if (track_find(&c->tracks, device, moved.sector)) return;
    track_make_room(&c->tracks);
    track_place(c->tracks.slots, c->tracks.bits, moved);
    ++c->tracks.used;
}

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

U64 dkm_track_event(dkm_capture_tracking_t* t, U32 code, U32 device, const dkm_capture_record_t& r) {
    switch (code) {
        case DKM_TA_FRONTMERGE:
            track_front_merge(t, device, r);
            return DKM_TRACK_NO_ELAPSED;
        case DKM_TA_GETRQ:
            track_for(t, device, r)->allocation = r.time;
            return DKM_TRACK_NO_ELAPSED;
        case DKM_TA_INSERT:
            return track_insert(t, device, r);
        case DKM_TA_ISSUE:
            return track_issue(t, device, r);
        case DKM_TA_COMPLETE:
            return track_complete(t, device, r);
        default:
            return DKM_TRACK_NO_ELAPSED;
    }
}
