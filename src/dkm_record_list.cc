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

// Hands slots 0..count-1 to the writer. 0, or 15 when the lines did not reach the file.
static S32 hand_over(FILE* trace_fd, U32 count, U8 eof) {
    if (dkm_writer_process_record_list(dkm_io_record_list, count, eof) != 0) {
        DKM_TRACE(KSQ_LOG_FAILURE, " Error Writing Records to File \n");
        return DKM_ERR_DISK_NO_SPACE;
    }
    if (dkm_trace_loop == 1) calc_progress(trace_fd, dkm_trace_file_end);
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
static S32 hand_over(dkm_batch_writer* writer, FILE* trace_fd, U32 count, U8 eof) {
    if (writer == nullptr) return hand_over(trace_fd, count, eof);
    const long long position = dkm_trace_loop == 1 ? dkm_line_reader_tell(trace_fd) : -1;
    return dkm_batch_writer_submit(writer, count, position) ? 0 : batch_failed(writer);
}

// Every batch handed over is written (and its progress shown) before the
// line loop does anything it cannot take back. 0, or 15 when one failed.
static S32 settle(dkm_batch_writer* writer) {
    if (writer == nullptr || dkm_batch_writer_drain(writer)) return 0;
    return batch_failed(writer);
}

// The capture pipe is read to its end after the per-CPU summary: closing it
// early would kill blkparse on a broken pipe. A file is simply left unread.
static void drain_pipe(dkm_line_reader_t* reader) {
    if (dkm_profiler_mode != DKM_PROFILER_AUTO_MODE) return;
    U64 lines = 0;
    while (dkm_line_reader_next(reader, dkm_reader_line_buf, DKM_LINE_BUF_SIZE)) ++lines;
    dkm_account_unread_lines(lines);
}

static void throttle(U32* lines_since_pause) {
    if (++*lines_since_pause < DKM_THROTTLE_LINES) return;
    if (milisec != 0) dkm_throttle_sleep(milisec);
    *lines_since_pause = 0;
}

// The per-CPU summary ended the events. 0, or 15 when a batch failed.
static S32 events_ended(dkm_line_reader_t* reader, dkm_batch_writer* writer) {
    DKM_TRACE(KSQ_LOG_FAILURE, " End parsing\n");
    if (settle(writer) != 0) return DKM_ERR_DISK_NO_SPACE;
    drain_pipe(reader);
    return 0;
}

// Slots 0..99 are full: they go to the writer and are cleared. 0 or 15.
static S32 hand_over_full(dkm_line_reader_t* reader, dkm_batch_writer* writer) {
    U8 eof = reader->eof_line ? 1 : 0;
    DKM_TRACE(KSQ_LOG_DETAIL, "Max records reached EOF %d\n", eof);
    DKM_TRACE(KSQ_LOG_DETAIL, "%d records written\n", DKM_MAX_RECORDS);
    if (hand_over(writer, reader->fd, DKM_MAX_RECORDS, eof) != 0) return DKM_ERR_DISK_NO_SPACE;
    clear_record_list();
    return 0;
}

// After the last line: slots 0..k-1 go to the writer, and every batch is
// written before the loop ends. 0 or 15.
static S32 hand_over_rest(dkm_line_reader_t* reader, dkm_batch_writer* writer, U32 k) {
    if (k > 0) {
        DKM_TRACE(KSQ_LOG_PROGRESS, "%d records written\n", static_cast<int>(k));
        if (hand_over(writer, reader->fd, k, 1) != 0) return DKM_ERR_DISK_NO_SPACE;
    }
    return settle(writer);
}

// The line loop proper; returns 0, 8 (no record built) or 15.
static S32 read_lines(dkm_line_reader_t* reader, dkm_batch_writer* writer, dkm_tokenizer_t tokenize,
                      dkm_item_t* items) {
    U32 k = 0, lines_since_pause = 0;
    S32 line = 0;
    bool built = false, interrupted = false;
    // The block reader hands lines out in place for the in-place tokenizers.
    while (reader->fast ? dkm_line_reader_next_in_place(reader)
                        : dkm_line_reader_next(reader, dkm_reader_line_buf, DKM_LINE_BUF_SIZE)) {
        throttle(&lines_since_pause);
        // Interrupted: stop reading, but the records already built still go
        // into the profile so that its record lines agree with its latency section.
        if (ksq_is_cleanup_flag_set()) {
            interrupted = true;
            break;
        }
        // The in-place tokenizers clear the item buffers themselves, only
        // for the lines they hand to the field-by-field ones.
        if (!reader->fast) dkm_clear_items(items);
        DKM_TRACE(KSQ_LOG_DETAIL, "trace line %s\n", dkm_scan_line);
        S32 r = tokenize(k, items, ++line);
        // A batch found failed while the line was converted (before a log
        // line of it): the line would never have been read.
        if (dkm_batch_failure_seen) return batch_failed(writer);
        if (r == DKM_TOKENIZE_END) {
            if (events_ended(reader, writer) != 0) return DKM_ERR_DISK_NO_SPACE;
            break;
        }
        if (r != DKM_TOKENIZE_RECORD) continue;
        built = true;
        if (k < DKM_MAX_RECORDS - 1) {
            ++k;
            continue;
        }
        if (hand_over_full(reader, writer) != 0) return DKM_ERR_DISK_NO_SPACE;
        k = 0;
    }
    if (hand_over_rest(reader, writer, k) != 0) return DKM_ERR_DISK_NO_SPACE;
    if (!built && !interrupted) {
        DKM_TRACE(KSQ_LOG_FAILURE, "Empty trace file...\n");
        return DKM_ERR_EMPTY_TRACE_FILE;
    }
    return 0;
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
    // With the detailed log (and its dump of every batch), batches are
    // written in the line loop itself; so too in automatic mode (see
    // dkm_helpers_wanted).
    dkm_batch_writer* writer =
        result == 0 && fast && !DEBUG_TRACE_ON && dkm_helpers_wanted() ? dkm_batch_writer_start() : nullptr;
    if (result == 0) result = read_lines(&reader, writer, tokenize, items);
    dkm_batch_writer_stop(writer);
    dkm_line_reader_close(&reader);
    std::free(items);
    return result;
}
