// The live capture's conversion: block events read from the kernel's per-CPU
// trace buffers while the capture runs, merged across CPUs in time order and
// handed to the same event handling as the records of capture files. No
// capture file is written; memory stays bounded for a capture of any length.
//
// Merging: each CPU's buffer is in time order. A buffer read empty says
// when: no event still to come on it can be older than that (less a margin
// for events being written then); a buffer not read empty bounds what is
// still to come by its last event read. Events up to the smallest bound go
// out, the earliest first.
#ifndef DKM_LIVE_CAPTURE_H
#define DKM_LIVE_CAPTURE_H

#include <sys/types.h>

#include "dkm_trace_ring.h"
#include "ksq_types.h"

typedef struct dkm_live_range {
    U32 traced;             // device number the events carry
    U64 first_sector, end;  // the sectors [first_sector, end) of the disk; end 0: all
} dkm_live_range_t;

typedef struct dkm_live_source {
    dkm_trace_formats_t formats;
    U32 cpus;                   // CPU buffers, numbered 0 .. cpus-1
    U32 devices;                // listed devices, in device-id order
    const U32* device_numbers;  // per listed device: the kernel's device number (major << 20 | minor)
    // Per listed device, or nullptr when every listed device is a whole disk:
    // where its events come from. A partition's events carry its disk's
    // number and sectors of the whole disk; those within the partition (and
    // those without a sector, such as flushes) are the partition's, and
    // take its number, as a block-trace capture of the partition has them.
    const struct dkm_live_range* ranges;
    // Reads one page of CPU `cpu` into buf (room: page_size bytes): its
    // length, 0 when the buffer is empty for now, -1 when it cannot be read.
    // On 0, `*empty_at` is a time of the trace clock (the one the events
    // carry, in ns) at or before the moment the buffer was found empty.
    // After end_capture, 0 means empty for good.
    ssize_t (*read_page)(void* ctx, U32 cpu, void* buf, size_t room, U64* empty_at);
    size_t page_size;
    // Polled between rounds: whether the capture is to end now.
    bool (*should_end)(void* ctx);
    // Called once when the capture ends: the kernel stops recording, so that
    // reading the buffers empty then reaches the capture's last event.
    // Returns the events the kernel lost (buffer overruns, dropped events).
    U64 (*end_capture)(void* ctx);
    // Waits up to `ns` for more events (a signal may end the wait early).
    void (*idle)(void* ctx, U64 ns);
    void* ctx;
} dkm_live_source_t;

// What a live conversion found besides its records.
typedef struct dkm_live_result {
    U64 events;         // block events of the listed devices read
    U64 pages_missed;   // pages the kernel marked as following lost events
    U64 damaged_pages;  // pages that ended at an event that does not fit them
    U64 out_of_order;   // events that came after a later one had gone out
    U64 kernel_lost;    // events the kernel could not record (from end_capture)
} dkm_live_result_t;

// Converts the events of `source` until the capture ends and its buffers are
// read empty; `threaded`: a writing thread may write the batches. 0, 2 (no
// memory), 8 (no record) or 15 (a batch not written).
[[nodiscard]] S32 build_record_list_live(dkm_live_source_t* source, dkm_live_result_t* result, bool threaded);

#endif
