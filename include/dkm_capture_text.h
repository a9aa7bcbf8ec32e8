// The text path of capture events: an event printed as blkparse prints it,
// and the text through the Linux tokenizer, a line at a time. It takes the
// few events the event step does not take as values (see dkm_capture_events.cc)
// and every event while the detailed log is written, which describes the
// fields of each line.
#ifndef DKM_CAPTURE_TEXT_H
#define DKM_CAPTURE_TEXT_H

#include <cstddef>

#include "dkm_capture_events.h"
#include "dkm_capture_record.h"
#include "dkm_capture_tracking.h"
#include "dkm_record_list.h"
#include "ksq_types.h"

// What one event shows.
typedef struct dkm_shown_event {
    const dkm_capture_record_t* r;
    const char* payload;  // r->pdu_len bytes
    const char* action;   // the action letters
    bool request;         // an insert, issue or completion (the action C, D or I)
    U64 elapsed;          // ns; DKM_TRACK_NO_ELAPSED: none
    U32 device;           // the device the line shows
    const char* rwbs;
    bool profiled;  // a request type the profile holds
} dkm_shown_event_t;

struct dkm_capture_text;

// Null when memory ran out.
dkm_capture_text* dkm_capture_text_new();
void dkm_capture_text_free(dkm_capture_text* t);

// The event's line through the tokenizer: DKM_CAPTURE_GO_ON, DKM_CAPTURE_STOP
// (interrupted, or the text ended the events) or 15 when a batch failed.
[[nodiscard]] S32 dkm_capture_text_event(dkm_capture_text* t, dkm_capture_tracking_t* tracking,
                                         dkm_batch_loop_t* loop, const dkm_shown_event_t& ev);
// The same for a message record and its payload.
[[nodiscard]] S32 dkm_capture_text_message(dkm_capture_text* t, dkm_batch_loop_t* loop,
                                           const dkm_capture_record_t& r, const char* payload);

#endif
