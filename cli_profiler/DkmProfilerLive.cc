// Automatic mode's capture through the kernel's block trace events, where
// blktrace is not installed or the kernel refuses it (lockdown): a private
// tracefs instance, its buffers converted while the capture runs. The
// capture ends at its run time or at Ctrl+C; the profile is complete as soon
// as the buffers are read empty. No capture file is written.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DkmCapture.h"
#include "DkmListedDevices.h"
#include "DkmProfilerCp.h"
#include "DkmProfilerPo.h"
#include "DkmProfilerRequest.h"
#include "DkmSystem.h"
#include "DkmTracefs.h"
#include "dkm_err.h"
#include "dkm_live_capture.h"
#include "dkm_live_reader.h"
#include "ksq_cli_exit_criteria.h"
#include "ksq_trace.h"

namespace {

constexpr int kNoPriority = 1000;  // lower_priority changed nothing: nothing to restore

// The throttle of a capture through the kernel's trace events: reading the
// buffers must keep up with the kernel, so the conversion never pauses (see
// build_record_list_live); a throttle level lowers the converting process's
// scheduling priority instead, nice raised by twice the level (at most 19),
// for the capture's length. The reading process, started before, keeps the
// priority the program started with. The priority before, for
// restore_priority.
int lower_priority(U32 level) {
    errno = 0;
    const int before = getpriority(PRIO_PROCESS, 0);
    if (level == 0 || (before == -1 && errno != 0)) return kNoPriority;
    const int wanted = before + 2 * static_cast<int>(level);
    if (setpriority(PRIO_PROCESS, 0, wanted < 19 ? wanted : 19) != 0) {
        ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_PROGRESS, "Cannot lower the priority: %s\n",
                      std::strerror(errno));
        return kNoPriority;
    }
    return before;
}

void restore_priority(int before) {
    if (before != kNoPriority) (void)setpriority(PRIO_PROCESS, 0, before);
}

// The process that reads the kernel's buffers while this one converts, or
// nullptr when none could be started: this process reads them itself then
// (and the throttle slows that reading too).
dkm_live_reader_t* start_reader(dkm_tracefs_session_t* session, const dkm_live_source_t* buffers,
                                dkm_live_source_t* source) {
    dkm_live_reader_t* reader = dkm_live_reader_start(buffers, DKM_LIVE_READER_BYTES, source);
    if (reader) {
        dkm_tracefs_read_by(session, dkm_live_reader_pid(reader));
        return reader;
    }
    ksq_trace_msg(
        DKM_MOD_PROFILER, KSQ_LOG_PROGRESS,
        "Cannot start the process that reads the trace buffers: %s; they are read by the converting "
        "process\n",
        std::strerror(errno));
    *source = *buffers;
    return nullptr;
}

void end_reader(dkm_tracefs_session_t* session, dkm_live_reader_t* reader) {
    if (!reader) return;
    dkm_tracefs_read_by(session, 0);
    if (dkm_live_reader_died(reader)) {
        ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_FAILURE,
                      "The process that reads the trace buffers ended before the capture\n");
        std::printf(
            "Warning: the process that read the kernel's trace buffers ended before the capture; "
            "the events after that are missing from the profile\n");
    }
    dkm_live_reader_end(reader);
}

// Set by Ctrl+C while the capture runs: the capture ends, the conversion
// goes on to the last recorded event. (After the capture Ctrl+C sets the
// cleanup flag again, which ends the conversion.)
std::atomic<int> g_end_requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

void request_end(int) {
    g_end_requested.store(1);
}

struct live_run {
    U64 deadline_ns;  // 0: until Ctrl+C
    bool ended;
    dkm_free_space_t* space;  // the reserve the capture keeps
};

// Polled by the conversion between rounds of reading the buffers: the run
// time, Ctrl+C or the reserve of free space ends the capture.
bool capture_should_end(void* ctx) {
    auto* run = static_cast<live_run*>(ctx);
    const bool reserve = dkm_free_space_reached(run->space);
    if (reserve) dkm_free_space_warn(*run->space, "the capture");
    if (!reserve && !g_end_requested.load() &&
        (run->deadline_ns == 0 || dkm_monotonic_ns() < run->deadline_ns))
        return false;
    run->ended = true;
    (void)ksq_register_cleanup_hdlr();
    inp->end_time = dkm_system.now();
    std::printf("\nShutting Down. This may take some time....\n");
    std::fflush(stdout);
    return true;
}

// The listed devices as the capture sees them; empty when one is no block device.
// Why the listed `path` cannot be captured, in the system's words where it has them.
std::string not_capturable(const std::string& path) {
    const std::string why = dkm_no_block_device(path);
    return why.empty() ? "its disk and sectors cannot be read from sysfs" : why;
}

std::vector<dkm_tracefs_device_t> capture_devices(test1ParsedObject* po) {
    std::vector<dkm_tracefs_device_t> devices;
    devList* devs = po->getDevList();
    for (U8 i = 0; i < po->getDevCount(); ++i) {
        dkm_tracefs_device_t d;
        if (!dkm_tracefs_device_of(*devs->get(i), &d)) {
            ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_FAILURE, "No block device: %s\n", devs->get(i)->c_str());
            std::printf("Cannot capture %s: %s\n", devs->get(i)->c_str(),
                        not_capturable(*devs->get(i)).c_str());
            return {};
        }
        devices.push_back(d);
    }
    return devices;
}

// The request for a live conversion of this host's devices.
void prepare_request(dkm_live_source_t* source, time_t start) {
    inp->os = DKM_LINUX;
    std::free(gDkmRequest.procInfo);
    gDkmRequest.procInfo = dkm_path_copy(dkm_system.partitions);
    inp->proc_info = gDkmRequest.procInfo;
    inp->in_trace = nullptr;
    inp->trace_ptr = nullptr;
    inp->capture_dir = nullptr;
    inp->live = source;
    inp->start_time = inp->end_time = start;
}

}  // namespace

int DkmProfiler::captureLive(test1ParsedObject* po, const std::string& why, bool announce) {
    if (dkm_lockdown_mode() == "confidentiality") {
        std::printf(
            "Cannot capture: kernel lockdown (confidentiality) closes both blktrace and the kernel's trace "
            "events on this host\n");
        return DKM_ERR_ENGINE_FAILURE;
    }
    const std::vector<dkm_tracefs_device_t> devices = capture_devices(po);
    if (devices.empty()) return DKM_ERR_INVALID_DEV_LIST;
    if (ksq_is_cleanup_flag_set()) return DKM_ERR_PROFILER_STOPPED;
    dkm_tracefs_session_t session;
    if (!dkm_tracefs_start(&session, devices)) {
        if (announce) std::printf("Please install blktrace 1.0.0\n");
        return DKM_ERR_ENGINE_FAILURE;
    }
    g_end_requested.store(0);
    (void)dkm_install_interrupt_handler(request_end);  // a failure is logged; Ctrl+C then ends the program
    std::printf("Capturing through the kernel's block trace events (tracefs): %s\n", why.c_str());
    const int duration = static_cast<int>(po->getDuration());
    const time_t start = announce ? dkm_announce_capture(duration) : dkm_system.now();
    std::fflush(stdout);

    live_run run{duration > 0 ? dkm_monotonic_ns() + static_cast<U64>(duration) * 1000000000ull : 0, false,
                 &freeSpace_};
    dkm_live_source_t buffers, source;
    dkm_tracefs_source(&session, &buffers, capture_should_end, &run);
    dkm_live_reader_t* reader = start_reader(&session, &buffers, &source);
    prepare_request(&source, start);
    setDkmCurrentState(DKM_PROF_STATE_AUTO_BTRACE_RUNNING);
    const int priority = lower_priority(inp->cpu);
    // The conversion runs with the capture: the capture's own test of the
    // reserve (between rounds) covers both.
    int result = dkm_profiler_reader(inp, DKM_PROFILER_AUTO_MODE);
    restore_priority(priority);
    if (!run.ended) (void)ksq_register_cleanup_hdlr();
    inp->live = nullptr;
    end_reader(&session, reader);
    dkm_tracefs_end(&session);
    if (session.lost)
        ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_PROGRESS, "Events lost by the capture %llu\n",
                      static_cast<unsigned long long>(session.lost));
    setDkmCurrentState(DKM_PROF_STATE_AUTO_BTRACE_STOPPING);
    return result == DKM_ERR_EMPTY_TRACE_FILE ? DKM_ERR_CHECK_IO_ON_DEVICE : result;
}
