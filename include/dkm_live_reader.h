// The reading of a live capture's buffers, apart from their conversion: a
// child process, started before the throttle (-cpu) lowers the converting
// process's priority, reads the pages of every CPU's buffer as fast as the
// kernel fills them into shared memory of a fixed size; the conversion takes
// them from there. The throttle so slows the conversion only, never the
// reading, which keeps the priority the program started with.
//
// The bound: `bytes` of shared memory (DKM_LIVE_READER_BYTES for a capture),
// shared out evenly among the CPUs, at least DKM_LIVE_READER_MIN_PAGES pages
// each. A CPU whose share is full waits for the conversion in the kernel's
// buffer; once that is full too, the kernel overwrites its oldest pages and
// marks the loss, which the conversion counts. Nothing waits on the reader:
// the workload is never stalled.
//
// The reader calls the inner source's read_page and idle only. The end of
// the capture, its test and the waits between rounds stay with the
// conversion; once the capture has ended, each buffer is read empty for good
// before the conversion sees it empty.
#ifndef DKM_LIVE_READER_H
#define DKM_LIVE_READER_H

#include <sys/types.h>

#include "dkm_live_capture.h"

#define DKM_LIVE_READER_BYTES (64u << 20)
#define DKM_LIVE_READER_MIN_PAGES 8u

typedef struct dkm_live_reader dkm_live_reader_t;

// Starts the reading process over `inner` (which must stay valid until the
// reader ends) with `bytes` of shared memory and makes `*outer` the source
// the conversion reads. nullptr, `*outer` untouched and nothing started,
// when no process or memory could be had (errno says why): read `inner`
// directly then.
[[nodiscard]] dkm_live_reader_t* dkm_live_reader_start(const dkm_live_source_t* inner, size_t bytes,
                                                       dkm_live_source_t* outer);
// The reading process: a signal handler that removes what it reads ends it first.
pid_t dkm_live_reader_pid(const dkm_live_reader_t* r);
// Whether the reading process ended before it had read every buffer empty
// after the capture's end (it was killed, or died): what it had not read
// then is missing from the conversion.
bool dkm_live_reader_died(const dkm_live_reader_t* r);
// Ends the reading process, if it still runs, and releases its memory.
void dkm_live_reader_end(dkm_live_reader_t* r);

#endif
