// The conversion's line loop: reads a trace stream line by line into one
// fixed buffer, hands each line to a tokenizer and passes the records to the
// profile writer in batches of 100.
#include "dkm_record_list.h"

#include <cstdlib>

#include "dkm_batch_writer.h"
#include "dkm_conversion_log.h"
#include "dkm_conversion_state.h"
#include "dkm_err.h"
#include "dkm_helper_thread.h"
#include "dkm_line_scan.h"
#include "dkm_profiler_writer.h"
#include "dkm_trace_account.h"
#include "ksq_cli_exit_criteria.h"

// The failure flag of a loop without a writing thread: a batch it writes
// itself fails at once, not later.
static const bool kNeverFailed = false;

// Hands slots 0..count-1 to the writer. 0, or 15 when the lines did not reach the file.
static S32 hand_over(long long position, U32 count, U8 eof) {
    if (dkm_writer_process_record_list(dkm_io_record_list, count, eof) != 0) {
        DKM_TRACE(KSQ_LOG_FAILURE, " Error Writing Records to File \n");
        return DKM_ERR_DISK_NO_SPACE;
    }
    if (dkm_trace_loop == 1) calc_progress_at(position, dkm_trace_file_end);
    dump_dkm_iorec();
    return 0;
}

// A batch the writing thread could not write, found now: the conversion
// ends as it would have ended when that batch was handed over.
static S32 batch_failed(dkm_batch_writer* writer) {
    (void)dkm_batch_writer_fail(writer);
    DKM_TRACE(KSQ_LOG_FAILURE, " Error Writing Records to File \n");
    return DKM_ERR_DISK_NO_SPACE;
}

// hand_over through the writing thread when there is one.
static S32 hand_over(dkm_batch_loop_t* loop, U32 count, U8 eof) {
    const long long position = loop->position(loop->source);
    if (loop->writer == nullptr) return hand_over(position, count, eof);
    return dkm_batch_writer_submit(loop->writer, count, dkm_trace_loop == 1 ? position : -1)
               ? 0
               : batch_failed(loop->writer);
}

void dkm_batch_loop_start(dkm_batch_loop_t* loop, bool threaded, long long (*position)(const void*),
                          const void* source) {
    *loop = dkm_batch_loop_t{};
    loop->pause_ms = milisec;
    loop->position = position;
    loop->source = source;
    // With the detailed log (and its dump of every batch), batches are
    // written in the line loop itself; so too in automatic mode (see
    // dkm_helpers_wanted).
    loop->writer = threaded && !DEBUG_TRACE_ON && dkm_helpers_wanted() ? dkm_batch_writer_start() : nullptr;
    loop->batch_failed = loop->writer ? dkm_batch_writer_failure_flag(loop->writer) : &kNeverFailed;
}

void dkm_batch_loop_stop(dkm_batch_loop_t* loop) {
    dkm_batch_writer_stop(loop->writer);
    loop->writer = nullptr;
    loop->batch_failed = &kNeverFailed;
}

S32 dkm_batch_loop_settle(dkm_batch_loop_t* loop) {
    if (loop->writer == nullptr || dkm_batch_writer_drain(loop->writer)) return 0;
    return batch_failed(loop->writer);
}

bool dkm_batch_loop_pause(dkm_batch_loop_t* loop) {
    if (loop->since_pause >= DKM_THROTTLE_LINES) {
        if (loop->pause_ms != 0) dkm_throttle_sleep(loop->pause_ms);
        loop->since_pause = 0;
    }
    // Interrupted: stop reading, but the records already built still go
    // into the profile so that its record lines agree with its latency section.
    if (ksq_is_cleanup_flag_set()) {
        loop->interrupted = true;
        return false;
    }
    ++loop->line;
    return true;
}

S32 dkm_batch_loop_full(dkm_batch_loop_t* loop, bool eof) {
    // A batch found failed while the line was converted (before a log
    // line of it): the line would never have been read.
    if (*loop->batch_failed) return batch_failed(loop->writer);
    // Slots 0..99 are full: they go to the writer and are cleared.
    DKM_TRACE(KSQ_LOG_DETAIL, "Max records reached EOF %d\n", eof ? 1 : 0);
    DKM_TRACE(KSQ_LOG_DETAIL, "%d records written\n", DKM_MAX_RECORDS);
    if (hand_over(loop, DKM_MAX_RECORDS, eof ? 1 : 0) != 0) return DKM_ERR_DISK_NO_SPACE;
    clear_record_list();
    loop->filled = 0;
    if (dkm_batch_watch) dkm_batch_watch();
    return 0;
}

S32 dkm_batch_loop_failed(dkm_batch_loop_t* loop) {
    return batch_failed(loop->writer);
}

S32 dkm_batch_loop_finish(dkm_batch_loop_t* loop) {
    // After the last line: the slots filled go to the writer, and every batch
    // is written before the loop ends.
    const U32 k = loop->filled;
    if (k > 0) {
        DKM_TRACE(KSQ_LOG_PROGRESS, "%d records written\n", static_cast<int>(k));
        if (hand_over(loop, k, 1) != 0) return DKM_ERR_DISK_NO_SPACE;
    }
    if (dkm_batch_loop_settle(loop) != 0) return DKM_ERR_DISK_NO_SPACE;
    if (!loop->built && !loop->interrupted) {
        DKM_TRACE(KSQ_LOG_FAILURE, "Empty trace file...\n");
        return DKM_ERR_EMPTY_TRACE_FILE;
    }
    return 0;
}

// The capture pipe is read to its end after the per-CPU summary: closing it
// early would kill blkparse on a broken pipe. A file is simply left unread.
static void drain_pipe(dkm_line_reader_t* reader) {
    if (dkm_profiler_mode != DKM_PROFILER_AUTO_MODE) return;
    U64 lines = 0;
    while (dkm_line_reader_next(reader, dkm_reader_line_buf, DKM_LINE_BUF_SIZE)) ++lines;
    dkm_account_unread_lines(lines);
}

static long long reader_position(const void* reader) {
    return dkm_line_reader_tell(static_cast<const dkm_line_reader_t*>(reader)->fd);
}

// The line loop proper; returns 0, 8 (no record built) or 15.
static S32 read_lines(dkm_line_reader_t* reader, dkm_batch_loop_t* loop, dkm_tokenizer_t tokenize,
                      dkm_item_t* items) {
    // The block reader hands lines out in place for the in-place tokenizers.
    while (reader->fast ? dkm_line_reader_next_in_place(reader)
                        : dkm_line_reader_next(reader, dkm_reader_line_buf, DKM_LINE_BUF_SIZE)) {
        if (!dkm_batch_loop_next(loop)) break;
        // The in-place tokenizers clear the item buffers themselves, only
        // for the lines they hand to the field-by-field ones.
        if (!reader->fast) dkm_clear_items(items);
        DKM_TRACE(KSQ_LOG_DETAIL, "trace line %s\n", dkm_scan->line);
        S32 r = tokenize(loop->filled, items, loop->line);
        if (r == DKM_TOKENIZE_END && !*loop->batch_failed) {
            // The per-CPU summary ended the events.
            DKM_TRACE(KSQ_LOG_FAILURE, " End parsing\n");
            if (dkm_batch_loop_settle(loop) != 0) return DKM_ERR_DISK_NO_SPACE;
            drain_pipe(reader);
            break;
        }
        if (dkm_batch_loop_take(loop, r, reader->eof_line) != 0) return DKM_ERR_DISK_NO_SPACE;
    }
    return dkm_batch_loop_finish(loop);
}

S32 build_record_list(FILE* trace_fd, dkm_tokenizer_t tokenize) {
    dkm_item_t* items = static_cast<dkm_item_t*>(std::calloc(DKM_ITEM_COUNT, sizeof(dkm_item_t)));
    if (!items) return DKM_ERR_INSUFFICIENT_MEMORY;
    // A file is read from its start; the capture pipe from where it stands.
    if (dkm_profiler_mode == DKM_PROFILER_MANUAL_MODE) std::rewind(trace_fd);
    // The detailed log describes every field of every line: only the
    // field-by-field tokenizers write it.
    bool fast = dkm_fast_path && !dkm_detail_logged();
    if (fast && tokenize == blktrace_tokenize) tokenize = blktrace_tokenize_fast;
    if (fast && tokenize == xperf_tokenize) tokenize = xperf_tokenize_fast;
    dkm_line_reader_t reader;
    S32 result = dkm_line_reader_open(&reader, trace_fd, fast);
    dkm_batch_loop_t loop;
    dkm_batch_loop_start(&loop, result == 0 && fast, reader_position, &reader);
    if (result == 0) result = read_lines(&reader, &loop, tokenize, items);
    dkm_batch_loop_stop(&loop);
    dkm_line_reader_close(&reader);
    std::free(items);
    return result;
}
