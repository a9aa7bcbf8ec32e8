// Profiler command driver: checks the options as a whole, fills the
// conversion request, runs the manual conversion (or hands over to the
// automatic capture) and reports the outcome with one operator line.
#include "DkmProfilerCp.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "CtTokenIds.h"
#include "DkmAbort.h"
#include "DkmProfilerPo.h"
#include "DkmProfilerRequest.h"
#include "DkmSystem.h"
#include "dkm_conversion_run.h"
#include "dkm_err.h"
#include "dkm_parser_cmn.h"
#include "dkm_profiler_writer.h"
#include "dkm_trace_account.h"
#include "ksq_globals.h"
#include "ksq_trace.h"

#define DKM_TRACE_NAME_MIN 3
#define DKM_TRACE_NAME_MAX 64
#define DKM_CPU_DEFAULT 5
#define DKM_LOG_NAME "dkmp.log"  // in the current folder

dkm_converter_inp_t* inp = nullptr;
DKM_PROF_CLI_STATE_T dkmCurrentState = DKM_PROF_STATE_AUTO_LAUNCH_INIT;

DkmProfiler* DkmProfiler::create(U16 controllerType) {
    static TokenIdList* supportedTypes = nullptr;  // filled with the single type 0 on first use
    if (!supportedTypes) {
        supportedTypes = new TokenIdList(1);
        if (!supportedTypes) return nullptr;
        supportedTypes->add(0);
    }
    for (U8 i = 0; i < supportedTypes->getCount(); ++i)
        if (supportedTypes->get(i) == controllerType) return new DkmProfiler();
    return nullptr;
}

TokenIdList* DkmProfiler::getSupportedTokenId() {
    TokenIdList* ids = new TokenIdList(1);
    if (ids) {
        ids->add(TOKEN_TEST1);
        ids->add(TOKEN_CONVERT);
        ids->add(TOKEN_HELP);
    }
    return ids;
}

void DkmProfiler::setDkmCurrentState(DKM_PROF_CLI_STATE_T state) {
    dkmCurrentState = state;
}

DKM_PROF_CLI_STATE_T DkmProfiler::getDkmCurrentState() {
    return dkmCurrentState;
}

// Opens the log for the log option 0 or 1; false for any other value. A
// link or anything but a regular file at the log's name is left alone (it
// may have been put in a shared folder by another user): one line on
// standard error, and the run goes on without a log.
static bool open_log(U8 logValue) {
    if (logValue > 1) return false;
    if (logValue == 1) ksq_trace_init(KSQ_LOG_DETAIL);
    const int err = ksq_trace_set_file(DKM_LOG_NAME);
    if (err == ELOOP)
        std::fprintf(stderr, "%s is a symbolic link: not followed, this run keeps no diagnostic log\n",
                     DKM_LOG_NAME);
    else if (err == EINVAL)
        std::fprintf(stderr, "%s is not a regular file: this run keeps no diagnostic log\n", DKM_LOG_NAME);
    DEBUG_TRACE_ON = logValue;
    return true;
}

// The checks that need several options together. 0, or -1 after a message.
static int check_options(test1ParsedObject* po) {
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_DETAIL, "devC %d\n", po->getDevCount());
    if (po->getDevCount() == 0) {
        std::printf("Please enter valid device count\n");
        return -1;
    }
    if (po->getDevSizeCount() == 0 || po->getDevSizeCount() != po->getDevCount()) {
        std::printf("Please enter valid device capacity for all provided devices\n");
        return -1;
    }
    if (po->getProfilerOutput().empty()) {
        std::printf("Please enter output filename\n");
        return -1;
    }
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_DETAIL, "CfgType %s\n", po->getCfgType().c_str());
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_DETAIL, "traceType %d\n", po->getTrace());
    if (po->getTrace() == DKM_LINUX && po->getPartition().empty()) {
        std::printf("Please enter valid path for -p option\n");
        return -1;
    }
    if (po->getPartition().size() > 255 || po->getInputTrace().size() > 255 ||
        po->getProfilerOutput().size() > 255) {
        std::printf("Too Long input string\n");
        return -1;
    }
    return 0;
}

// "das" in any letter case selects direct-attached storage; anything else is a SAN.
static bool starts_with_das(const std::string& cfg) {
    return strncasecmp(cfg.c_str(), "das", 3) == 0;
}

// Fills the fields both modes share. false when memory ran out.
static bool fill_request(test1ParsedObject* po, int cpu, U8 logValue) {
    if (!dkm_request_create(&gDkmRequest, po->getDevCount())) return false;
    inp = gDkmRequest.inp;
    inp->os = po->getTrace() == DKM_LINUX ? DKM_LINUX : DKM_WINDOWS;
    std::strcpy(inp->cfg_type, starts_with_das(po->getCfgType()) ? "das" : "san");
    if (inp->os == DKM_LINUX) {
        gDkmRequest.procInfo = dkm_path_copy(po->getPartition());
        if (!gDkmRequest.procInfo) return false;
        inp->proc_info = gDkmRequest.procInfo;
    }
    inp->cpu = cpu < 0 ? DKM_CPU_DEFAULT : cpu;
    std::strncpy(inp->trace_name, po->getProfilerOutput().c_str(), DKM_PATH_SIZE - 1);
    inp->log = logValue;
    return true;
}

int DkmProfiler::process(KsqCliParsedObject* parsedObjectPtr) {
    // The command's own account and conversion state, fresh: the account
    // takes the capture's lost events before the conversion and gives the
    // warnings after it.
    dkm_conversion_run run;
    int result = -1;
    if (!prepare(parsedObjectPtr, &result)) return result;
    test1ParsedObject* po = static_cast<test1ParsedObject*>(parsedObjectPtr);
    return po->getInputTrace().empty() ? runAutomatic(po) : runManual(po);
}

bool DkmProfiler::prepare(KsqCliParsedObject* parsedObjectPtr, int* result) {
    *result = -1;
    ksq_trace_init(KSQ_LOG_PROGRESS);
    if (!parsedObjectPtr) return false;
    test1ParsedObject* po = static_cast<test1ParsedObject*>(parsedObjectPtr);
    dkm_init_errmsg_table();
    int cpu = po->getCpu();
    if (cpu < -1 || cpu > 10) cpu = -1;
    U8 logValue = po->getLog();
    if (!open_log(logValue)) return false;
    if (check_options(po) != 0) return false;
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_PROGRESS, "Starting Profiler\n");
    if (!fill_request(po, cpu, logValue)) {
        *result = commonExit(DKM_ERR_INSUFFICIENT_MEMORY);
        return false;
    }
    std::string component = dkm_last_component(po->getProfilerOutput().c_str());
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_DETAIL, "output trace name %s\n", component.c_str());
    if (component.size() < DKM_TRACE_NAME_MIN || component.size() > DKM_TRACE_NAME_MAX) {
        *result = commonExit(DKM_ERR_TRACE_NAME);
        return false;
    }
    inp->start_time = inp->end_time = dkm_system.now();
    return true;
}

// Device names of a trace taken elsewhere: Linux keeps the kernel name (the
// second path component), Windows the name as typed. 0 or an error code.
static int manual_device_name(const std::string& typed, std::string* name) {
    std::string path = typed.substr(0, DKM_DEV_NAME_SIZE - 1);
    *name = path;
    if (inp->os != DKM_LINUX) return 0;
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_DETAIL, "devname %s\n", path.c_str());
    *name = dkm_second_component(path);
    if (name->empty()) return DKM_ERR_INVALID_DEV_LIST;
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_DETAIL, "devname %s\n", name->c_str());
    return 0;
}

// The size and the name of every device into the request, in list order; the
// first device whose size or name is refused ends it. 0 or an error code.
static int set_devices(test1ParsedObject* po, int (*device_name)(const std::string&, std::string*)) {
    devList* devs = po->getDevList();
    devSizeList* sizes = po->getDevSizeList();
    for (U8 i = 0; i < po->getDevCount(); ++i) {
        inp->dev_size_list[i] = dkm_size_gb(*sizes->get(i));
        if (inp->dev_size_list[i] <= 0) return DKM_ERR_INVALID_DEV_CAPACITY_LIST;
        std::string name;
        const int result = device_name(*devs->get(i), &name);
        if (result != 0) return result;
        std::strncpy(inp->dev_list[i], name.c_str(), DKM_DEV_NAME_SIZE - 1);
    }
    return 0;
}

int DkmProfiler::fillDevices(test1ParsedObject* po) {
    return set_devices(po, po->getInputTrace().empty() ? dkm_capture_device_name : manual_device_name);
}

int DkmProfiler::runManual(test1ParsedObject* po) {
    std::printf("\nDescription of the trace file :");
    get_description(inp->desc_value);
    int result = fillDevices(po);
    if (result != 0) return commonExit(result);
    gDkmRequest.inTrace = dkm_path_copy(po->getInputTrace());
    if (!gDkmRequest.inTrace) return commonExit(DKM_ERR_INSUFFICIENT_MEMORY);
    inp->in_trace = gDkmRequest.inTrace;
    inp->trace_ptr = nullptr;
    // Ctrl+C still ends a manual conversion at once, but not before the
    // unfinished profile is removed; so do the other signals that end it. A
    // handler that cannot be installed has been logged: the conversion runs
    // on, and that signal ends it as it would without the handler.
    (void)dkm_register_abort_hdlrs(true);
    setDkmCurrentState(DKM_PROF_STATE_MANUAL_TRACING);
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_DETAIL, "\n dkm_state_check = %d , begin profiler_reader",
                  dkmCurrentState);
    return commonExit(dkm_profiler_reader(inp, DKM_PROFILER_MANUAL_MODE));
}

int DkmProfiler::commonExit(int result) {
    setDkmCurrentState(DKM_PROF_STATE_TRACING_DONE);
    // What the profile leaves out, told before the outcome; an empty result
    // is often explained by lines of devices outside the device list.
    if (result == 0 || result == DKM_ERR_EMPTY_TRACE_FILE || result == DKM_ERR_CHECK_IO_ON_DEVICE)
        dkm_account_print_warnings(stdout);
    // A trace that gave no record says why, in the account's words.
    if (result == DKM_ERR_EMPTY_TRACE_FILE || result == DKM_ERR_CHECK_IO_ON_DEVICE)
        dkm_account_print_reason(stdout);
    if (result > 0) {
        dkm_print_error_line(stdout, result);
        ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_DETAIL, "\n");
    } else if (result == 0) {
        std::printf("Trace file generated successfully!\n");
    }
    std::fflush(stdout);
    dkm_writer_abandon();  // a profile not completed by now never will be
    dkm_request_release(&gDkmRequest);
    inp = nullptr;
    return result;
}
