// The conversion's working state: the record batch, the line buffer, the
// latency table and counters, the pass and the throttle pause; their
// allocation, release and reset.
#include "dkm_conversion_state.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "dkm_conversion_log.h"
#include "dkm_conversion_notice.h"
#include "dkm_conversion_run.h"
#include "dkm_dev_map.h"
#include "dkm_event_step.h"
#include "dkm_line_scan.h"
#include "dkm_profiler_writer.h"
#include "dkm_request_table.h"
#include "dkm_slots.h"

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
void (*dkm_batch_watch)() = nullptr;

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

// The latency table is one block, zeroed by calloc (large, so mapped on
// demand: a bucket's memory is touched only once the trace reaches it), and
// every slot points into it.
static dkm_latency_bucket_t* bucket_block = nullptr;

static bool allocate_buckets() {
    bucket_block = static_cast<dkm_latency_bucket_t*>(
        std::calloc(DKM_MAX_LATENCY_BUCKETS, sizeof(dkm_latency_bucket_t)));
    if (!bucket_block) return false;
    for (int i = 0; i < DKM_MAX_LATENCY_BUCKETS; ++i) dkm_cpu_disk_latency[i] = &bucket_block[i];
    return true;
}

static void release_buckets() {
    std::free(bucket_block);
    bucket_block = nullptr;
    for (dkm_latency_bucket_t*& slot : dkm_cpu_disk_latency) slot = nullptr;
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
    if (!allocate_buckets()) {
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
    release_buckets();
    dkm_request_table_free();
}

// The run dkm_conversion_reset gave the test under way.
static std::optional<dkm_conversion_run> test_run;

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
    dkm_batch_watch = nullptr;
    dkm_fast_path = true;
    dkm_blk_use_lba_base(nullptr);
    dkm_scan_line_reset();
    test_run.reset();  // first ended, so that the new one does not install the old one at its end
    test_run.emplace();
    dkm_set_notice_sink(nullptr);
    dkm_writer_reset_for_test();
}
