// The conversion's working state and its line loop: reads a trace stream
// line by line into one fixed buffer, hands each line to a tokenizer and
// passes the records to the profile writer in batches of 100.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dkm_conversion_notice.h"
#include "dkm_err.h"
#include "dkm_line_scan.h"
#include "dkm_profiler_reader_priv.h"
#include "dkm_profiler_writer.h"
#include "dkm_request_table.h"
#include "dkm_slots.h"
#include "dkm_trace_account.h"
#include "ksq_cli_exit_criteria.h"

dkm_io_record_t* dkm_io_record_list[DKM_MAX_RECORDS];
char dkm_reader_line_buf[DKM_LINE_BUF_SIZE];
dkm_latency_bucket_t* dkm_cpu_disk_latency[DKM_MAX_LATENCY_BUCKETS];
S32 dkm_latency_interval = 1;
U32 dkm_max_latency_bucket_used = 0;
U64 dkm_delay_insert = 0;
U64 dkm_delay_dispath = 0;
U64 dkm_delay_disk_complete = 0;
S32 dkm_trace_pid[DKM_MAX_TRACE_PIDS];
DKM_PROFILER_MODE_T dkm_profiler_mode = DKM_PROFILER_MANUAL_MODE;
S32 dkm_trace_loop = 0;
float dkm_trace_file_end = 0;
S32 milisec = 0;

static void sleep_ms(S32 ms) {
    struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
void (*dkm_throttle_sleep)(S32 ms) = sleep_ms;

template <typename T>
static void release_all(T** slots, int count) {
    dkm_release_slots(slots, static_cast<size_t>(count), [](T* slot) { std::free(slot); });
}

template <typename T>
static bool allocate_all(T** slots, int count) {
    for (int i = 0; i < count; ++i) {
        slots[i] = static_cast<T*>(std::calloc(1, sizeof(T)));
        if (!slots[i]) {
            release_all(slots, i);
            return false;
        }
    }
    return true;
}

// The working counters a conversion starts from.
static void reset_counters() {
    dkm_latency_interval = 1;
    dkm_max_latency_bucket_used = 0;
    dkm_reset_latency_delays();
    std::memset(dkm_trace_pid, 0, sizeof dkm_trace_pid);
}

S32 initialize_records() {
    DKM_TRACE(KSQ_LOG_DETAIL, "Entering %s[%d]\n", __func__, __LINE__);
    if (!allocate_all(dkm_io_record_list, DKM_MAX_RECORDS)) return -1;
    if (!allocate_all(dkm_cpu_disk_latency, DKM_MAX_LATENCY_BUCKETS)) {
        release_all(dkm_io_record_list, DKM_MAX_RECORDS);
        return -1;
    }
    reset_counters();  // a conversion starts from the initial working state
    return 0;
}

void clear_record_list() {
    for (dkm_io_record_t* rec : dkm_io_record_list)
        if (rec) std::memset(rec, 0, sizeof *rec);
}

void free_record_list() {
    release_all(dkm_io_record_list, DKM_MAX_RECORDS);
    release_all(dkm_cpu_disk_latency, DKM_MAX_LATENCY_BUCKETS);
    dkm_request_table_free();
}

void dkm_conversion_reset() {
    free_record_list();
    free_dev_map(dkm_dev_map);
    dkm_dev_map = nullptr;
    reset_counters();
    dkm_profiler_mode = DKM_PROFILER_MANUAL_MODE;
    dkm_trace_loop = 0;
    dkm_trace_file_end = 0;
    milisec = 0;
    dkm_throttle_sleep = sleep_ms;
    dkm_fast_path = true;
    dkm_account_reset(DKM_LINUX, nullptr, 0);
    dkm_set_notice_sink(nullptr);
    dkm_writer_reset_for_test();
}

void calc_progress(FILE* fd, float end) {
    if (dkm_profiler_mode != DKM_PROFILER_MANUAL_MODE) return;
    // An empty trace has nothing left to read: show it as complete, not as NaN.
    float percent = end > 0 ? static_cast<float>(dkm_line_reader_tell(fd)) / end * 100.0f : 100.0f;
    dkm_notice_sink().progress(percent);
}

void dump_dkm_iorec() {
    if (!DEBUG_TRACE_ON) return;
    for (int i = 0; i < DKM_MAX_RECORDS; ++i) {
        const dkm_io_record_t* r = dkm_io_record_list[i];
        DKM_TRACE(KSQ_LOG_DETAIL, "===============REC [ %d ]==========================\n", i);
        DKM_TRACE(KSQ_LOG_DETAIL, "Dev ID      (%d)\n", r->device_id);
        DKM_TRACE(KSQ_LOG_DETAIL, "CPU         (%d)\n", r->cpu);
        DKM_TRACE(KSQ_LOG_DETAIL, "start tie   (%lld)\n", static_cast<long long>(r->start_time));
        DKM_TRACE(KSQ_LOG_DETAIL, "PID         (%d)\n", static_cast<int>(r->process_id));
        DKM_TRACE(KSQ_LOG_DETAIL, "ProcessName (%s)\n", r->process_name);
        DKM_TRACE(KSQ_LOG_DETAIL, "evt         (%c)\n", r->event_type);
        DKM_TRACE(KSQ_LOG_DETAIL, "start_lba   (%lld)\n", static_cast<long long>(r->start_lba));
        DKM_TRACE(KSQ_LOG_DETAIL, "num blocks  (%d)\n", static_cast<int>(r->number_of_blocks));
        DKM_TRACE(KSQ_LOG_DETAIL, "svctime     (%lld)\n", static_cast<long long>(r->service_time));
        DKM_TRACE(KSQ_LOG_DETAIL, "QD           (%d)\n", r->QD);
    }
}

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

// The line loop proper; returns 0, 8 (no record built) or 15.
static S32 read_lines(dkm_line_reader_t* reader, dkm_tokenizer_t tokenize, dkm_item_t* items) {
    FILE* trace_fd = reader->fd;
    U32 k = 0, lines_since_pause = 0;
    S32 line = 0;
    bool built = false, interrupted = false;
    while (dkm_line_reader_next(reader, dkm_reader_line_buf, DKM_LINE_BUF_SIZE)) {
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
        DKM_TRACE(KSQ_LOG_DETAIL, "trace line %s\n", dkm_reader_line_buf);
        S32 r = tokenize(k, items, ++line);
        if (r == DKM_TOKENIZE_END) {
            DKM_TRACE(KSQ_LOG_FAILURE, " End parsing\n");
            drain_pipe(reader);
            break;
        }
        if (r != DKM_TOKENIZE_RECORD) continue;
        built = true;
        if (k < DKM_MAX_RECORDS - 1) {
            ++k;
            continue;
        }
        U8 eof = reader->eof_line ? 1 : 0;
        DKM_TRACE(KSQ_LOG_DETAIL, "Max records reached EOF %d\n", eof);
        DKM_TRACE(KSQ_LOG_DETAIL, "%d records written\n", DKM_MAX_RECORDS);
        if (hand_over(trace_fd, DKM_MAX_RECORDS, eof) != 0) return DKM_ERR_DISK_NO_SPACE;
        k = 0;
        clear_record_list();
    }
    if (k > 0) {
        DKM_TRACE(KSQ_LOG_PROGRESS, "%d records written\n", static_cast<int>(k));
        if (hand_over(trace_fd, k, 1) != 0) return DKM_ERR_DISK_NO_SPACE;
    }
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
    if (result == 0) result = read_lines(&reader, tokenize, items);
    dkm_line_reader_close(&reader);
    std::free(items);
    return result;
}
