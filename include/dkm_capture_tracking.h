// What blkparse remembers while it shows the events of a capture: the
// requests it tracks per device by start sector, for the elapsed times its
// insert, issue and completion lines show, and the names of the processes.
#ifndef DKM_CAPTURE_TRACKING_H
#define DKM_CAPTURE_TRACKING_H

#include <cstddef>

#include "dkm_capture_record.h"
#include "ksq_types.h"

#define DKM_TRACK_NO_ELAPSED (~0ull)  // the line shows no elapsed time

struct dkm_track {
    U64 sector;
    U64 allocation, queue, dispatch;  // ns from time zero
    U32 device;                       // index + 1; 0: free slot
    U32 serial;                       // insertion order, for eviction
};

struct dkm_track_table {
    dkm_track* slots;
    U32 bits;  // 1 << bits slots
    U32 used;
    U32 serial;
    U64 evictions;
};

struct dkm_name_entry {
    U32 pid;
    bool used;
    bool line_break;  // the name holds a line feed: its lines break in two
    char text[16];
};

struct dkm_name_table {
    dkm_name_entry* slots;
    U32 used;
    U32 last_pid;         // the pid looked up last, known to have a name (~0u: none)
    bool any_line_break;  // some name holds a line feed
};

typedef struct dkm_capture_tracking {
    dkm_track_table tracks;
    dkm_name_table names;
} dkm_capture_tracking_t;

// False when memory ran out (what was allocated is released by _free).
[[nodiscard]] bool dkm_tracking_init(dkm_capture_tracking_t* t);
void dkm_tracking_free(dkm_capture_tracking_t* t);

// A process-notify record, or a name an event carries (the first name of a pid wins).
void dkm_tracking_name(dkm_capture_tracking_t* t, U32 pid, const char* name, size_t n);
// The name of pid, or null when it has none.
const dkm_name_entry* dkm_tracking_name_of(dkm_capture_tracking_t* t, U32 pid);

// Forgets every tracked request; the number forgotten.
U32 dkm_tracking_forget_all(dkm_capture_tracking_t* t);

// Room for one more request in a full table (it grows, or its oldest
// requests give way).
void dkm_tracking_make_room(dkm_track_table* t);

// The tracking of every event, kept inline: it runs for each event of a
// capture.
namespace dkm_track_step {

inline U32 track_mask(const dkm_track_table* t) {
    return (1u << t->bits) - 1;
}

inline U32 track_hash(U32 device, U64 sector, U32 bits) {
    U64 h = (sector ^ (static_cast<U64>(device) << 56)) * 0x9E3779B97F4A7C15ull;
    return static_cast<U32>(h >> (64 - bits));
}

// The slot of the request at this sector, or the free slot where it would go.
inline dkm_track* track_probe(dkm_track_table* t, U32 device, U64 sector) {
    for (U32 i = track_hash(device, sector, t->bits);; i = (i + 1) & track_mask(t)) {
        dkm_track* s = &t->slots[i];
        if (s->device == 0 || (s->device == device + 1 && s->sector == sector)) return s;
    }
}

inline dkm_track* track_find(dkm_track_table* t, U32 device, U64 sector) {
    dkm_track* s = track_probe(t, device, sector);
    return s->device != 0 ? s : nullptr;
}

inline dkm_track* track_place(dkm_track* slots, U32 bits, const dkm_track& entry) {
    const U32 mask = (1u << bits) - 1;
    for (U32 i = track_hash(entry.device - 1, entry.sector, bits);; i = (i + 1) & mask)
        if (slots[i].device == 0) {
            slots[i] = entry;
            return &slots[i];
        }
}

// Whether one more request fits without the table growing or giving way.
inline bool track_room(const dkm_track_table* t) {
    return t->used < (1u << t->bits) / 2;
}

// A new request's entry, counted in the table (not yet placed).
inline dkm_track track_new(dkm_track_table* t, U32 device, U64 sector) {
    ++t->used;
    return dkm_track{sector, 0, 0, 0, device + 1, t->serial++};
}

inline dkm_track* track_add(dkm_track_table* t, U32 device, U64 sector) {
    dkm_tracking_make_room(t);
    return track_place(t->slots, t->bits, track_new(t, device, sector));
}

// Removes a slot, moving later entries of its probe run back.
inline void track_erase(dkm_track_table* t, dkm_track* s) {
    U32 hole = static_cast<U32>(s - t->slots);
    t->slots[hole].device = 0;
    --t->used;
    for (U32 i = (hole + 1) & track_mask(t); t->slots[i].device != 0; i = (i + 1) & track_mask(t)) {
        dkm_track moved = t->slots[i];
        t->slots[i].device = 0;
        track_place(t->slots, t->bits, moved);
    }
}

// A request made by G or I takes the pid's name "unknown" when it has none.
// While the table has room, the new request takes the free slot its search
// ended at, as track_add would place it.
inline dkm_track* track_for(dkm_capture_tracking_t* c, U32 device, const dkm_capture_record_t& r) {
    dkm_track_table* t = &c->tracks;
    dkm_track* s = track_probe(t, device, r.sector);
    if (s->device != 0) return s;
    dkm_tracking_name(c, r.pid, "unknown", 7);
    if (!track_room(t)) return track_add(t, device, r.sector);
    *s = track_new(t, device, r.sector);
    return s;
}

inline U64 track_insert(dkm_capture_tracking_t* c, U32 device, const dkm_capture_record_t& r) {
    dkm_track* s = track_for(c, device, r);
    s->queue = r.time;
    return s->allocation == 0 ? DKM_TRACK_NO_ELAPSED : r.time - s->allocation;
}

inline U64 track_issue(dkm_capture_tracking_t* c, U32 device, const dkm_capture_record_t& r) {
    if (!(r.action & DKM_TC_ACT(DKM_TC_FS))) return DKM_TRACK_NO_ELAPSED;
    dkm_track* s = track_find(&c->tracks, device, r.sector);
    if (!s) return DKM_TRACK_NO_ELAPSED;
    s->dispatch = r.time;
    return r.time - s->queue;
}

inline U64 track_complete(dkm_capture_tracking_t* c, U32 device, const dkm_capture_record_t& r) {
    dkm_track* s = track_find(&c->tracks, device, r.sector);
    if (!s) return DKM_TRACK_NO_ELAPSED;
    U64 elapsed = r.time - s->dispatch;
    track_erase(&c->tracks, s);
    return elapsed;
}

inline void track_front_merge(dkm_capture_tracking_t* c, U32 device, const dkm_capture_record_t& r) {
    const U32 blocks = r.bytes >> 9;
    dkm_track* s = track_find(&c->tracks, device, r.sector + blocks);
    if (!s) return;
    dkm_track moved = *s;
    track_erase(&c->tracks, s);
    moved.sector -= blocks;
    // blkparse drops a request moved onto a sector already tracked.
    if (track_find(&c->tracks, device, moved.sector)) return;
    dkm_tracking_make_room(&c->tracks);
    track_place(c->tracks.slots, c->tracks.bits, moved);
    ++c->tracks.used;
}

}  // namespace dkm_track_step

// The tracking of one file-system event of action `code` on the device of
// index `device`: the elapsed time its line shows (ns), or DKM_TRACK_NO_ELAPSED.
inline U64 dkm_track_event(dkm_capture_tracking_t* t, U32 code, U32 device, const dkm_capture_record_t& r) {
    using namespace dkm_track_step;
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

#endif
