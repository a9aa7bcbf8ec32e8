// Automatic mode of the profiler command: validates the device paths and
// places them on their disks, waits the start delay, mounts the debug file
// system, refuses devices already being traced, captures on a second thread
// and converts the capture files (or the `blkparse -t` output read through a
// pipe); or captures through the kernel's trace events where blktrace cannot.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DkmAbort.h"
#include "DkmCapture.h"
#include "DkmCaptureFolder.h"
#include "DkmListedDevices.h"
#include "DkmProfilerCp.h"
#include "DkmProfilerPo.h"
#include "DkmProfilerRequest.h"
#include "DkmSystem.h"
#include "DkmTracefs.h"
#include "dkm_err.h"
#include "dkm_trace_account.h"
#include "ksq_cli_exit_criteria.h"
#include "ksq_trace.h"

int dkm_capture_device_name(const std::string& path, std::string* name) {
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_DETAIL, "devname %s\n",
                  path.substr(0, DKM_DEV_NAME_SIZE - 1).c_str());
    // Paths reach a shell command: only "/dev/" and letters and digits pass.
    if (!dkm_valid_capture_path(path)) return DKM_ERR_INVALID_DEV_LIST;
    *name = path.substr(5);
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_DETAIL, "devname %s\n", name->c_str());
    *name = name->substr(0, DKM_AUTO_NAME_MAX);
    return 0;
}

namespace {

// Working texts of one automatic run, each built in list order.
struct AutoTexts {
    std::string captureList;  // "/dev/a /dev/b "
    std::string parseList;    // "a b "
    std::string busyList;     // names already traced, each followed by a blank
    std::string busyUsers;    // "<name> is captured by <whom>\n" for each of them
};

// A device counts as already traced while the kernel's trace control file
// <debugfs>/block/<name>/dropped exists: it is created when a trace is set up
// and removed when it ends (the directory itself exists for every disk); or
// while the kernel's block tracer or another run's trace instance traces it.
void find_busy_devices(test1ParsedObject* po, AutoTexts* texts) {
    devList* devs = po->getDevList();
    for (U8 i = 0; i < po->getDevCount(); ++i) {
        std::string name = devs->get(i)->substr(5);
        std::string control = std::string(dkm_system.debugfs_root) + "/block/" + name + "/dropped";
        struct stat st;
        dkm_tracefs_device_t traced;
        std::string user = stat(control.c_str(), &st) == 0 ? "blktrace" : "";
        if (user.empty() && dkm_tracefs_device_of(*devs->get(i), &traced))
            user = dkm_tracefs_device_user(name, traced.range.traced);
        if (!user.empty()) {
            texts->busyList += name + " ";
            texts->busyUsers += name;
            texts->busyUsers += " is captured by " + user + "\n";
        }
        texts->parseList += name + " ";
    }
}

// The listed devices placed on their disks (sysfs). A disk listed with one
// of its partitions is refused, after its message; otherwise each
// partition's records count their LBAs from its start, and *conflict says
// why blktrace cannot capture the list ("" when it can). 0 or an error code.
int place_listed_devices(test1ParsedObject* po, std::string* conflict) {
    std::vector<std::string> paths;
    devList* devs = po->getDevList();
    for (U8 i = 0; i < po->getDevCount(); ++i) paths.push_back(*devs->get(i));
    const std::vector<dkm_listed_device_t> devices = dkm_place_devices(paths);
    const std::string refusal = dkm_disk_with_partition(devices);
    if (!refusal.empty()) {
        std::printf("%s\n", refusal.c_str());
        return DKM_ERR_INVALID_DEV_LIST;
    }
    dkm_fill_lba_base(devices, inp->lba_base);
    *conflict = dkm_blktrace_conflict(devices);
    return 0;
}

// Whether the kernel refused the tracer before it recorded anything: it said
// so in its error output ("Operation not permitted", what the kernel answers
// a tracer under lockdown), and no capture file holds a record.
bool tracer_refused(const dkm_capture_folder_t& folder, test1ParsedObject* po) {
    if (!dkm_capture_folder_errors_hold(folder, "Operation not permitted")) return false;
    for (const std::string& file : dkm_capture_folder_files(folder, dkm_listed_names(po))) {
        struct stat st;
        if (stat(file.c_str(), &st) == 0 && st.st_size > 0) return false;
    }
    return true;
}

// What the free-space watch of a blktrace capture looks at: the capture
// files still to be converted count against the reserve.
struct capture_watch {
    dkm_free_space_t* space;
    const dkm_capture_folder_t* folder;
    std::vector<std::string> names;
};

U64 capture_bytes(const capture_watch& w) {
    U64 bytes = 0;
    for (const std::string& file : dkm_capture_folder_files(*w.folder, w.names)) {
        struct stat st;
        if (stat(file.c_str(), &st) == 0) bytes += static_cast<U64>(st.st_size);
    }
    return bytes;
}

// Polled while the tracer runs: true, after the warning, once the reserve
// is reached; the tracer is then ended as Ctrl+C ends it.
bool reserve_reached(void* ctx) {
    auto* w = static_cast<capture_watch*>(ctx);
    if (w->space->reached) return false;  // said once
    if (!dkm_free_space_reached(w->space, capture_bytes(*w))) return false;
    dkm_free_space_warn(*w->space, "the capture");
    return true;
}

// After a capture the tracer could not run: one line for each listed path
// that is no block device, which the tracer's error alone does not name.
void name_devices_not_capturable(test1ParsedObject* po) {
    devList* devs = po->getDevList();
    for (U8 i = 0; i < po->getDevCount(); ++i) {
        const std::string why = dkm_no_block_device(*devs->get(i));
        if (!why.empty()) std::printf("Cannot capture %s: %s\n", devs->get(i)->c_str(), why.c_str());
    }
}

// Why the kernel refuses: its lockdown mode where it can be read.
std::string refusal_cause() {
    const std::string mode = dkm_lockdown_mode();
    if (mode.empty() || mode == "none") return "Operation not permitted";
    return "kernel lockdown: " + mode;
}

}  // namespace

// A file system that cannot be looked at (the profile's folder is missing)
// is watched no further: creating the profile there fails with its own message.
bool DkmProfiler::freeSpaceAllowsCapture(test1ParsedObject* po) {
    std::string why;
    freeSpace_ = dkm_free_space_t{};
    if (!dkm_free_space_start(po->getProfilerOutput(), &freeSpace_, &why)) {
        ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_PROGRESS, "%s: no reserve of free space is kept\n",
                      why.c_str());
        freeSpace_ = dkm_free_space_t{};
        return true;
    }
    if (!freeSpace_.reached) return true;
    std::printf("%s\n", dkm_free_space_refusal(freeSpace_).c_str());
    return false;
}

// Only a mount made here is unmounted afterwards.
int DkmProfiler::mountDebugfs() {
    const char* root = dkm_system.debugfs_root;
    if (dkm_system.debugfs_mounted(root)) return 0;
    if (dkm_system.mount_debugfs(root) == 0) {
        debugfsMountedByUs_ = true;
        return 0;
    }
    if (errno == EBUSY) return 0;  // mounted meanwhile by someone else
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_FAILURE, "Cannot Mount\n");
    return DKM_ERR_INTERNAL_ERROR;
}

int DkmProfiler::runAutomatic(test1ParsedObject* po) {
    setDkmCurrentState(DKM_PROF_STATE_AUTO_LAUNCH_INIT);
    AutoTexts texts;
    devList* devs = po->getDevList();
    for (U8 i = 0; i < po->getDevCount(); ++i) texts.captureList += *devs->get(i) + " ";
    int result = fillDevices(po);
    std::string conflict;
    if (result == 0) result = place_listed_devices(po, &conflict);
    if (result != 0) return commonExit(result);
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_DETAIL, "==>Device_list = %s\n", texts.captureList.c_str());

    std::printf("\nDescription of the trace file :");
    get_description(inp->desc_value);
    bool noTracer = false;
    if (!checkIfToolIsInstalled(&noTracer)) return commonExit(-1);
    if (!freeSpaceAllowsCapture(po)) return commonExit(-1);
    // A handler that cannot be installed has been logged; the capture runs on
    // and that signal keeps its default action (it ends the program).
    (void)ksq_register_cleanup_hdlr();
    (void)dkm_register_abort_hdlrs(false);
    if (po->getStartTime() > 0) {
        setDkmCurrentState(DKM_PROF_STATE_AUTO_BTRACE_DELAY_START);
        if (!dkm_wait_start_delay(po->getStartTime())) return commonExit(DKM_ERR_PROFILER_STOPPED);
    }
    if (!freeSpaceAllowsCapture(po)) return commonExit(-1);  // looked at again after the delay
    // Without blktrace, or for a list it cannot capture, the capture goes
    // through the kernel's trace events, which need no debugfs.
    const bool viaTracefs = noTracer || !conflict.empty();
    if (!viaTracefs) {
        result = mountDebugfs();
        if (result != 0) return commonExit(result);
    }
    find_busy_devices(po, &texts);
    if (!texts.busyList.empty()) {
        unmountOwnDebugfs();
        std::printf("%sAnother active blktrace on %s \n", texts.busyUsers.c_str(), texts.busyList.c_str());
        dkm_print_error_line(stdout, DKM_ERR_ALREADY_ACTIVE_TRACE);
        ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_DETAIL, "\n");
        return commonExit(-1);
    }
    if (!freeSpace_.folder.empty()) std::printf("%s\n", dkm_free_space_line(freeSpace_).c_str());
    if (viaTracefs)
        return commonExit(captureLive(po, noTracer ? "blktrace is not installed" : conflict, true));
    return commonExit(captureAndConvert(po, texts.captureList, texts.parseList));
}

// The capture files in the current folder, converted by the reader, or by
// `blkparse -t` through a pipe where the environment asks for it. The
// conversion's result, or 11 when blkparse could not be started.
int DkmProfiler::convertCapture(const std::string& parseList) {
    inp->end_time = dkm_system.now();
    inp->in_trace = nullptr;
    if (!dkm_auto_uses_blkparse()) {
        inp->trace_ptr = nullptr;
        inp->capture_dir = captureFolder_.path.c_str();
        return dkm_profiler_reader(inp, DKM_PROFILER_AUTO_MODE);
    }
    std::string command =
        "blkparse -D " + dkm_capture_folder_arg(captureFolder_) + " -t " + parseList + " 2>/dev/null";
    FILE* pipe = dkm_system.open_pipe(command.c_str());
    if (!pipe) return DKM_ERR_INTERNAL_ERROR;
    inp->trace_ptr = pipe;
    return dkm_profiler_reader(inp, DKM_PROFILER_AUTO_MODE);
}

int DkmProfiler::captureAndConvert(test1ParsedObject* po, const std::string& captureList,
                                   const std::string& parseList) {
    if (ksq_is_cleanup_flag_set()) {
        unmountOwnDebugfs();
        return DKM_ERR_PROFILER_STOPPED;
    }
    std::string why;
    if (!dkm_capture_folder_make(po->getProfilerOutput(), &captureFolder_, &why)) {
        unmountOwnDebugfs();
        std::printf("%s\n", why.c_str());
        return DKM_ERR_FILE_ERROR;
    }
    std::string list = captureList;
    const std::string folder = dkm_capture_folder_arg(captureFolder_);
    dkm_cli_args_t args = {list.data(), static_cast<int>(po->getDuration()), 0, folder.c_str(),
                           captureFolder_.errors_fd};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, blktrace_fn, &args) != 0) {
        ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_FAILURE, "Thread create failed\n");
        cleanupTracefiles();
        return DKM_ERR_INTERNAL_ERROR;
    }
    setDkmCurrentState(DKM_PROF_STATE_AUTO_BTRACE_RUNNING);
    capture_watch watch{&freeSpace_, &captureFolder_, dkm_listed_names(po)};
    U64 lost = dkm_join_capture(thread, parseList.c_str(), reserve_reached, &watch);
    if (tracer_refused(captureFolder_, po)) {
        cleanupTracefiles();  // empty files of the refused tracer
        return captureLive(po, "blktrace cannot read trace data here (" + refusal_cause() + ")", false);
    }
    if (lost)
        ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_PROGRESS, "Events lost by the capture %llu\n",
                      static_cast<unsigned long long>(lost));
    dkm_account_set_lost_events(lost);
    if (args.error) {
        ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_FAILURE, "Error occured\n");
        cleanupTracefiles();
        name_devices_not_capturable(po);
        return DKM_ERR_INVALID_DEV_LIST;
    }
    // The capture is of this host: its own partitions table maps the devices.
    inp->os = DKM_LINUX;
    std::free(gDkmRequest.procInfo);
    gDkmRequest.procInfo = dkm_path_copy(dkm_system.partitions);
    inp->proc_info = gDkmRequest.procInfo;
    setDkmCurrentState(DKM_PROF_STATE_AUTO_BTRACE_STOPPING);
    std::printf("\nShutting Down. This may take some time....\n");
    std::printf("\nNOTE: Usually shutdown time is 30-35%% of the total trace collection time.\n");
    std::fflush(stdout);

    dkm_free_space_watch_conversion(&freeSpace_);
    int result = convertCapture(parseList);
    dkm_free_space_watch_conversion(nullptr);
    // The capture files go only once the profile is complete: a capture whose
    // conversion or profile failed can still be converted later.
    if (result == 0) {
        cleanupTracefiles();
    } else {
        unmountOwnDebugfs();
        reportKeptCaptureFiles(po, parseList);
    }
    return result == DKM_ERR_EMPTY_TRACE_FILE ? DKM_ERR_CHECK_IO_ON_DEVICE : result;
}
