// The line loop: a trace stream through a tokenizer into record batches for
// the writer, with the progress shown after every batch.
#ifndef DKM_RECORD_LIST_H
#define DKM_RECORD_LIST_H

#include <cstdio>

#include "dkm_batch_writer.h"
#include "dkm_conversion_state.h"
#include "dkm_tokenizer.h"
#include "ksq_cli_exit_criteria.h"
#include "ksq_types.h"

[[nodiscard]] S32 build_record_list(FILE* trace_fd, dkm_tokenizer_t tokenize);

struct dkm_batch_writer;

// The batch side of a line loop, shared by the text line loop and the
// capture-file reader: throttling, the operator's interruption, the record
// slots of the current batch and their hand-over to the writer (or to the
// writing thread), with the progress of the source shown after each batch.
typedef struct dkm_batch_loop {
    struct dkm_batch_writer* writer;            // null: batches are written in the loop
    const bool* batch_failed;                   // the writer's failure flag, or a false one
    long long (*position)(const void* source);  // read position of the source, for the progress
    const void* source;
    U32 filled;       // slots of the current batch holding records: the next line's slot
    U32 since_pause;  // lines since the last throttle pause
    S32 pause_ms;     // the throttle's pause every DKM_THROTTLE_LINES lines, ms; 0: none
    S32 line;         // lines (or events) taken, from 1
    bool built;       // a record was built
    bool interrupted;
} dkm_batch_loop_t;

// Starts a loop; `threaded`: a writing thread may write the batches.
void dkm_batch_loop_start(dkm_batch_loop_t* loop, bool threaded, long long (*position)(const void*),
                          const void* source);
// The less common steps of the two below: the pause and the interruption
// check; a full batch; a failed one.
[[nodiscard]] bool dkm_batch_loop_pause(dkm_batch_loop_t* loop);
[[nodiscard]] S32 dkm_batch_loop_full(dkm_batch_loop_t* loop, bool eof);
[[nodiscard]] S32 dkm_batch_loop_failed(dkm_batch_loop_t* loop);

// Before each line: throttles; false once the operator has interrupted (stop reading).
[[nodiscard]] inline bool dkm_batch_loop_next(dkm_batch_loop_t* loop) {
    if (++loop->since_pause >= DKM_THROTTLE_LINES || ksq_is_cleanup_flag_set())
        return dkm_batch_loop_pause(loop);
    ++loop->line;
    return true;
}
// After each line, with its tokenizer result (not the end of the events) and
// whether it reached the end of the source. 0, or 15 when a batch failed.
[[nodiscard]] inline S32 dkm_batch_loop_take(dkm_batch_loop_t* loop, S32 result, bool eof) {
    if (*loop->batch_failed) return dkm_batch_loop_failed(loop);
    if (result != DKM_TOKENIZE_RECORD) return 0;
    loop->built = true;
    if (loop->filled < DKM_MAX_RECORDS - 1) {
        ++loop->filled;
        return 0;
    }
    return dkm_batch_loop_full(loop, eof);
}
// Waits until every batch handed over is written. 0, or 15.
[[nodiscard]] S32 dkm_batch_loop_settle(dkm_batch_loop_t* loop);
// After the last line: the last batch goes to the writer. 0, 8 (no record
// built, not interrupted) or 15.
[[nodiscard]] S32 dkm_batch_loop_finish(dkm_batch_loop_t* loop);
void dkm_batch_loop_stop(dkm_batch_loop_t* loop);
void calc_progress(FILE* fd, float end);
// The same for the stream position `position`, taken earlier.
void calc_progress_at(long long position, float end);
void dump_dkm_iorec();

#endif
