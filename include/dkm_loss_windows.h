// Where a capture lost events, as windows of time: after a source's (a CPU
// buffer's, a capture file's) last event before the loss and before its
// first event after it. Events of the other sources in a window are real,
// but any of them may belong to a request whose other events were lost; so
// no completion within a window is paired with an issue (it is counted
// without a record), and where a window ends every request in flight is
// forgotten: no completion is ever timed from an issue across a loss. Times
// are the ones the caller's events carry; a fixed table, nothing allocated.
#ifndef DKM_LOSS_WINDOWS_H
#define DKM_LOSS_WINDOWS_H

#include "dkm_capture_events.h"
#include "dkm_capture_record.h"
#include "ksq_types.h"

#define DKM_LOSS_WINDOWS 64  // windows kept at once; more are folded into the last

struct dkm_loss_window {
    U64 from, to;
};

typedef struct dkm_loss_windows {
    dkm_loss_window windows[DKM_LOSS_WINDOWS];
    U32 count;
} dkm_loss_windows_t;

// A source lost events after its event at `from`, all before `to` (its
// next event, or a time its next events cannot precede).
void dkm_loss_open(dkm_loss_windows_t* w, U64 from, U64 to);
// Whether an event at `time` lies within a window; the windows that ended by
// then go, each forgetting the requests in flight in `events`.
bool dkm_loss_within(dkm_loss_windows_t* w, dkm_capture_events* events, U64 time);

// Before the event `r` of listed device `device_index`, at `time`, is
// handled. Inline: every event takes it, and there is mostly no window.
inline void dkm_loss_guard(dkm_loss_windows_t* w, dkm_capture_events* events, U64 time, U32 device_index,
                           const dkm_capture_record_t& r) {
    if (w->count != 0 && dkm_loss_within(w, events, time))
        dkm_capture_events_untrusted(events, device_index, r);
}

#endif
