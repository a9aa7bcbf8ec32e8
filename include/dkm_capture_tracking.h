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

// The tracking of one file-system event of action `code` on the device of
// index `device`: the elapsed time its line shows (ns), or DKM_TRACK_NO_ELAPSED.
U64 dkm_track_event(dkm_capture_tracking_t* t, U32 code, U32 device, const dkm_capture_record_t& r);

#endif
