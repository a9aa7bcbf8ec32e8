// The events of a capture, from capture files or from the kernel's trace
// buffers, as `blkparse -t` shows them: blkparse's request tracking gives the
// elapsed times of I, D and C events, and each event goes to the event step
// (dkm_event_step.h) with the values its line shows, or, for the few events
// the step does not take as values, its text line to the tokenizer.
#ifndef DKM_CAPTURE_EVENTS_H
#define DKM_CAPTURE_EVENTS_H

#include <cstddef>

#include "dkm_capture_record.h"
#include "dkm_record_list.h"
#include "ksq_types.h"

struct dkm_capture_events;

// Null when memory ran out.
dkm_capture_events* dkm_capture_events_new();
void dkm_capture_events_free(dkm_capture_events* e);
// A process-notify record (the first name of a pid wins).
void dkm_capture_events_name(void* e, U32 pid, const char* name, size_t n);
// Requests dropped from the full tracking table.
U64 dkm_capture_events_evictions(const dkm_capture_events* e);
// Events were lost before the next one: every request in flight is
// forgotten (blkparse's tracking and the request table), so that no
// completion after the loss is paired with an issue from before it.
void dkm_capture_events_lost(dkm_capture_events* e);
// A completion that came while some CPU was losing events may belong to a
// request whose issue was lost: its sector's request is forgotten before the
// completion is handled, so that it is counted without a record rather than
// timed from another request's issue.
void dkm_capture_events_untrusted(dkm_capture_events* e, U32 device_index, const dkm_capture_record_t& r);
// Requests in flight forgotten so at losses.
U64 dkm_capture_events_forgotten(const dkm_capture_events* e);

// What became of one event.
enum dkm_capture_outcome : S32 {
    DKM_CAPTURE_GO_ON = 0,
    DKM_CAPTURE_STOP = 1,  // interrupted, or its text ended the events: read no further
};

// Converts one record (its time already taken from time zero) into the batch
// of `loop`. DKM_CAPTURE_GO_ON, DKM_CAPTURE_STOP, or 15 when a batch failed.
[[nodiscard]] S32 dkm_capture_event(dkm_capture_events* e, dkm_batch_loop_t* loop,
                                    const dkm_event_origin_t& origin, const dkm_capture_record_t& r);

#endif
