// Working state of one trace conversion: the record batch, the line buffer,
// the latency table and delays, the process-id set, the pass and the
// throttle, with their allocation and their reset.
#ifndef DKM_CONVERSION_STATE_H
#define DKM_CONVERSION_STATE_H

#include "dkm_profiler_converter.h"
#include "dkm_types.h"
#include "ksq_types.h"

#define DKM_MAX_RECORDS 100            // records per batch handed to the writer
#define DKM_MAX_LATENCY_BUCKETS 10000  // latency table size; folded in half when full
#define DKM_LATENCY_FOLD_HALF 5000
#define DKM_LINE_BUF_SIZE 500     // one read takes at most 499 characters
#define DKM_MAX_TRACE_PIDS 256    // process-id set capacity; 0 marks a free entry
#define DKM_THROTTLE_LINES 20000  // lines between two throttle pauses

extern dkm_io_record_t* dkm_io_record_list[DKM_MAX_RECORDS];
extern char dkm_reader_line_buf[DKM_LINE_BUF_SIZE];
extern dkm_latency_bucket_t* dkm_cpu_disk_latency[DKM_MAX_LATENCY_BUCKETS];
extern S32 dkm_latency_interval;         // seconds per bucket; doubled by every fold
extern U32 dkm_max_latency_bucket_used;  // highest bucket number computed for a completion
extern U64 dkm_delay_insert;             // µs of insert elapsed times since the last completion
extern U64 dkm_delay_dispath;            // µs of issue elapsed times since the last completion
extern U64 dkm_delay_disk_complete;      // µs of completion elapsed times since the last completion
extern S32 dkm_trace_pid[DKM_MAX_TRACE_PIDS];

// A completion (or the conversion's start) closes the latency interval: the
// delays gathered for it start again from 0.
static inline void dkm_reset_latency_delays() {
    dkm_delay_insert = 0;
    dkm_delay_dispath = 0;
    dkm_delay_disk_complete = 0;
}
extern DKM_PROFILER_MODE_T dkm_profiler_mode;
extern S32 dkm_trace_loop;        // 0: additional "_0" file, 1: main trace
extern float dkm_trace_file_end;  // bytes of the main trace (manual mode), for progress
extern S32 milisec;               // throttle pause, ms every 20000 lines; 0 = none

// Pause used by the throttle; tests may replace it to count pauses.
extern void (*dkm_throttle_sleep)(S32 ms);
// Called after each batch of records goes to the writer, or nullptr: the
// command watches the free space of the profile's file system there (and
// ends the conversion as Ctrl+C would, through the cleanup flag).
extern void (*dkm_batch_watch)();

[[nodiscard]] S32 initialize_records();
void clear_record_list();
void free_record_list();
// Returns the conversion and the profile writer to the state a fresh process
// starts in: records, latency buckets, request table, device map and any
// unfinished profile released; counters, mode, pass, throttle, fast path and
// notice sink back to their initial values; a fresh conversion run (its
// module objects) in use until the next call. Tests call it between cases,
// outside any run of their own.
void dkm_conversion_reset();

#endif
