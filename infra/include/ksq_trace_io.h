// Ring log of recent I/O requests with a dump into the diagnostic log. Kept
// for diagnostics: nothing in the profiler records into it.
#ifndef KSQ_TRACE_IO_H
#define KSQ_TRACE_IO_H

#include "ksq_types.h"

#define KSQ_TRACE_IO_LOG_MAX 64
#define KSQ_TRACE_IO_WRITE 1

typedef struct ksq_trace_io_elem {
    void* ptr;  // the request, opaque
    U32 flags;  // KSQ_TRACE_IO_WRITE marks a write
    U64 lba;    // 512-byte blocks
    U32 size;
    U64 jiffies;
    U32 cpu_id;
    void* task;  // opaque
} ksq_trace_io_elem_t;

typedef struct ksq_trace_io_ring {
    U32 curr_index;  // slot the next record fills
    U32 max_index;   // slots in use, 1..64
    U32 trace_lock;  // spin lock word; no operation takes it
    ksq_trace_io_elem_t circ_buf[KSQ_TRACE_IO_LOG_MAX];
} ksq_trace_io_log_t;

// Prepares a ring of max_index slots, kept within 1..64; slots are not cleared.
void ksq_trace_io_log_init(ksq_trace_io_log_t* log, U32 max_index);
// Records one request in the slot at curr_index and moves on, wrapping.
void ksq_trace_io_log(ksq_trace_io_log_t* log, void* ptr, U32 write, U64 lba, U32 size);
// Dumps the ring into the log, oldest slot first, when KSQ_MOD_IO_PATH is enabled.
void ksq_trace_io_display(ksq_trace_io_log_t* log);

#endif
