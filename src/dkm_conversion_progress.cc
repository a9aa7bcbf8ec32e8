// What the conversion shows while it runs: the share of the trace file read
// (manual mode) and, in the detailed log, the records of every batch.
#include "dkm_conversion_log.h"
#include "dkm_conversion_notice.h"
#include "dkm_conversion_state.h"
#include "dkm_line_scan.h"
#include "dkm_record_list.h"

void calc_progress(FILE* fd, float end) {
    if (dkm_profiler_mode != DKM_PROFILER_MANUAL_MODE) return;
    calc_progress_at(dkm_line_reader_tell(fd), end);
}

void calc_progress_at(long long position, float end) {
    if (dkm_profiler_mode != DKM_PROFILER_MANUAL_MODE) return;
    // An empty trace has nothing left to read: show it as complete, not as NaN.
    float percent = end > 0 ? static_cast<float>(position) / end * 100.0f : 100.0f;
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
