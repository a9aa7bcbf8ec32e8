// The events of a capture as `blkparse -t` shows them: its request tracking
// (the elapsed times of I, D and C events), the process names, the fields of
// the line an event prints; and the hand-over of each event to the Linux
// tokenizer's event steps (the same calls its line would lead to) or, for
// the few events those steps do not take directly, of the event's text line
// to the tokenizer itself.
#ifndef DKM_CAPTURE_EVENTS_H
#define DKM_CAPTURE_EVENTS_H

#include "dkm_capture_stream.h"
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

// What became of one event.
enum dkm_capture_outcome : S32 {
    DKM_CAPTURE_GO_ON = 0,
    DKM_CAPTURE_STOP = 1,  // interrupted, or its text ended the events: read no further
};

// Converts one record of stream `s` (its time already taken from time zero)
// into the batch of `loop`. DKM_CAPTURE_GO_ON, DKM_CAPTURE_STOP, or 15 when
// a batch failed.
[[nodiscard]] S32 dkm_capture_event(dkm_capture_events* e, dkm_batch_loop_t* loop,
                                    const dkm_capture_stream_t* s, const dkm_capture_record_t& r);

#endif
