// Record batches written by a second thread while the line loop reads on.
//
// The line loop hands a full batch over and goes on with the next lines at
// once; the thread formats the batch, appends it to the profile and adds it
// to the device statistics. The conversion still ends exactly as one that
// writes every batch itself before reading on:
// - the progress line of a batch is shown once the batch is written, and
//   anything else the line loop would show or log first waits until every
//   batch handed over is written (dkm_batch_writer_may_show);
// - when a batch fails, no later batch reaches the file, nothing the line
//   loop would have shown after it is shown, and the account of the trace
//   lines goes back to where it stood when that batch was handed over.
#ifndef DKM_BATCH_WRITER_H
#define DKM_BATCH_WRITER_H

#include "ksq_types.h"

struct dkm_batch_writer;

// Test seam: the thread writes only when the line loop waits for it (the
// ring is full, or the loop is about to show something or to finish), so
// that every batch is still unwritten when the lines after it are read.
extern bool dkm_batch_writer_lazy;

// Slots of the writing thread's ring.
#define DKM_BATCH_WRITER_SLOTS 32

// Test seam: slots of the ring used, 1..DKM_BATCH_WRITER_SLOTS (default all). The thread is woken
// when half of them wait (at least one). With one slot every batch is a
// hand-over the line loop waits for.
extern unsigned dkm_batch_writer_ring_slots;

// Starts the thread, for a line loop that logs no detail. Null when no thread
// can be started or memory ran out: the caller then writes its batches itself.
[[nodiscard]] dkm_batch_writer* dkm_batch_writer_start();
// The writer's flag set once a batch is known to have failed (line loop
// only); the line loop looks at it after every line and then ends the
// conversion with dkm_batch_writer_fail.
const bool* dkm_batch_writer_failure_flag(const dkm_batch_writer* w);
// Hands over slots 0..count-1 of dkm_io_record_list (they are copied), with
// the stream position the progress line shows (negative: none). Shows the
// progress of the batches written since the last call. False when a batch has
// failed: nothing was handed over.
[[nodiscard]] bool dkm_batch_writer_submit(dkm_batch_writer* w, U32 count, long long position);
// Waits until every batch handed over is written and shows their progress.
// False when one failed.
[[nodiscard]] bool dkm_batch_writer_drain(dkm_batch_writer* w);
// Whether the line loop may show or log something now: first waits for every
// batch handed over (see above). False after a failure.
bool dkm_batch_writer_may_show();
// After a failure: puts the account back to where it stood when the failed
// batch was handed over, ends the thread and logs the failure as the writer
// logs it. 15 (DKM_ERR_DISK_NO_SPACE); w still needs dkm_batch_writer_stop.
[[nodiscard]] S32 dkm_batch_writer_fail(dkm_batch_writer* w);
// Stops the thread, once it has written what was handed over (nothing after
// a failed batch), and releases everything; w may be null.
void dkm_batch_writer_stop(dkm_batch_writer* w);

#endif
