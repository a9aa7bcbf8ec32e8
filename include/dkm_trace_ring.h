// The kernel's block trace events as tracefs hands them out: the event
// formats it publishes (`events/header_page`, `events/block/<event>/format`)
// and the pages of a per-CPU ring buffer (`per_cpu/cpuN/trace_pipe_raw`).
// Each block event becomes the capture record a block-trace capture file
// would hold for it, so that both captures share one event handling.
//
// Field offsets and sizes are read from the published formats, never
// assumed: a kernel that moves a field still reads correctly, and one that
// drops a needed field is refused when the capture is set up.
#ifndef DKM_TRACE_RING_H
#define DKM_TRACE_RING_H

#include <cstddef>

#include "dkm_capture_record.h"
#include "ksq_types.h"

// The block events a capture enables, as the block-trace actions they stand for.
typedef enum dkm_trace_kind {
    DKM_TRACE_GETRQ = 0,   // block_getrq: G
    DKM_TRACE_INSERT,      // block_rq_insert: I
    DKM_TRACE_ISSUE,       // block_rq_issue: D
    DKM_TRACE_COMPLETE,    // block_rq_complete: C
    DKM_TRACE_FRONTMERGE,  // block_bio_frontmerge: F (moves a tracked request's start)
    DKM_TRACE_KINDS
} dkm_trace_kind_t;

// The event names under events/block/, in dkm_trace_kind_t order.
extern const char* const dkm_trace_event_names[DKM_TRACE_KINDS];

// Where one field lies in an event's data; size 0: the event has no such field.
typedef struct dkm_trace_field {
    U32 offset;
    U32 size;
} dkm_trace_field_t;

typedef struct dkm_trace_event_format {
    U32 id;  // the event's type number (common_type)
    dkm_trace_field_t pid, dev, sector, nr_sector, bytes, rwbs, comm, error;
} dkm_trace_event_format_t;

typedef struct dkm_trace_formats {
    // Page header: time stamp of the first event, length of the data
    // (with two flag bits on top), then the data itself.
    U32 commit_offset, commit_size, data_offset;
    dkm_trace_event_format_t events[DKM_TRACE_KINDS];
} dkm_trace_formats_t;

// Reads the text of events/header_page. False when a needed field is missing.
[[nodiscard]] bool dkm_trace_parse_header_page(const char* text, dkm_trace_formats_t* f);
// Reads the text of one events/block/<event>/format. False when the event
// lacks a field the capture needs (device, sector, sector count, RWBS).
[[nodiscard]] bool dkm_trace_parse_event_format(const char* text, dkm_trace_event_format_t* ev);

// The block-trace category bits (above DKM_TC_SHIFT) of a kernel RWBS text:
// F (flush) first, then the operation (W, R, D discard, F flush, N none),
// then F (FUA), A (read-ahead), S (sync), M (metadata).
U32 dkm_trace_rwbs_categories(const char* rwbs, size_t n);

// What one page held.
typedef struct dkm_trace_page_result {
    U32 events;    // block events handed to the sink
    U64 time;      // the page's time stamp: no event on it, nor after it, is earlier
    bool missed;   // the kernel lost events before this page (all earlier than its time stamp)
    bool damaged;  // the page ended at an event that does not fit it
} dkm_trace_page_result_t;

// Receives each block event of a page as a capture record (time in ns of the
// trace clock, no payload), with the process name of the event when it has one.
typedef void (*dkm_trace_sink_t)(void* ctx, const dkm_capture_record_t& r, const char* comm, size_t comm_len);

// Decodes one page of `n` bytes read from CPU `cpu`'s raw buffer.
dkm_trace_page_result_t dkm_trace_decode_page(const dkm_trace_formats_t& f, const unsigned char* page,
                                              size_t n, U32 cpu, dkm_trace_sink_t sink, void* ctx);

#endif
