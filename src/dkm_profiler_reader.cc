// Conversion driver: turns one raw trace (an optional additional file "<trace>_0",
// then the trace itself, or the capture pipe) into one profile file.
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "dkm_account_file.h"
#include "dkm_capture_reader.h"
#include "dkm_conversion_log.h"
#include "dkm_conversion_notice.h"
#include "dkm_conversion_state.h"
#include "dkm_dev_map.h"
#include "dkm_err.h"
#include "dkm_event_step.h"
#include "dkm_latency_buckets.h"
#include "dkm_line_scan.h"
#include "dkm_live_capture.h"
#include "dkm_parser_cmn.h"
#include "dkm_profiler_writer.h"
#include "dkm_record_list.h"
#include "dkm_request_table.h"
#include "dkm_token_rules.h"
#include "dkm_tokenizer.h"
#include "dkm_trace_account.h"

#define DKM_STREAM_BUFFER (1 << 20)  // trace streams are read in 1 MiB blocks

// State of one call: which stream is open and whether the map exists.
struct dkm_conversion {
    dkm_converter_inp_t* inp;
    DKM_PROFILER_MODE_T mode;
    FILE* stream;  // the stream being converted, or nullptr
    bool map_built;
    std::string capture;  // folder of the capture files being converted (or the one file); empty: text
    std::string family;   // the name of capture files named after no listed device
    bool dump;            // `capture` is one file holding a whole capture
};

static void close_stream(dkm_conversion* c) {
    if (!c->stream) return;
    // The capture pipe belongs to a child process: closing it also waits for it.
    if (c->mode == DKM_PROFILER_AUTO_MODE && c->stream == c->inp->trace_ptr) {
        (void)pclose(c->stream);
        c->inp->trace_ptr = nullptr;
    } else {
        (void)std::fclose(c->stream);
    }
    c->stream = nullptr;
}

// The capture pipe is closed (and its process waited for) also when the
// conversion ended before reading it.
static void release_unread_pipe(dkm_converter_inp_t* inp, DKM_PROFILER_MODE_T mode) {
    if (mode == DKM_PROFILER_AUTO_MODE && inp && inp->trace_ptr) {
        (void)pclose(inp->trace_ptr);
        inp->trace_ptr = nullptr;
    }
}

static S32 build_map(dkm_conversion* c) {
    if (c->map_built) return 0;
    dkm_converter_inp_t* inp = c->inp;
    S32 result;
    if (inp->os == DKM_LINUX) {
        FILE* proc = inp->proc_info ? std::fopen(inp->proc_info, "r") : nullptr;
        if (!proc) {
            DKM_TRACE(KSQ_LOG_PROGRESS, "Cannot open the proc file %s\n",
                      inp->proc_info ? inp->proc_info : "(none)");
            return DKM_ERR_INVALID_PROC_FILE;
        }
        result = build_dev_map_linux(proc, inp->dev_list, inp->dev_num);
        (void)std::fclose(proc);
    } else {
        result = build_dev_map_windows(inp->dev_list, inp->dev_num);
        if (result != 0) {
            DKM_TRACE(KSQ_LOG_PROGRESS, "Invalid Device List Provided\n");
            result = DKM_ERR_INVALID_DEV_LIST;
        }
    }
    if (result == 0) c->map_built = true;
    return result;
}

// Converts the open stream c->stream; 0 or an error code.
static S32 convert_stream(dkm_conversion* c) {
    FILE* s = c->stream;
    (void)setvbuf(s, nullptr, _IOFBF, DKM_STREAM_BUFFER);
    // A file's size feeds the progress display; a pipe cannot seek. ftello:
    // a 32-bit long cannot hold the size of a trace over 2 GiB.
    if (std::fseek(s, 0, SEEK_END) == 0 && dkm_trace_loop == 1 && c->mode == DKM_PROFILER_MANUAL_MODE) {
        dkm_trace_file_end = static_cast<float>(ftello(s));
        std::rewind(s);
    }
    if (c->inp->os != DKM_LINUX && c->inp->os != DKM_WINDOWS) {
        DKM_TRACE(KSQ_LOG_PROGRESS, "OS type not supported\n");
        return DKM_ERR_OS_NOT_SUPPORTED;
    }
    S32 result = build_map(c);
    if (result != 0) return result;
    result = build_record_list(s, c->inp->os == DKM_LINUX ? blktrace_tokenize : xperf_tokenize);
    if (result == 0 || result == DKM_ERR_EMPTY_TRACE_FILE || result == DKM_ERR_DISK_NO_SPACE) return result;
    return DKM_ERR_INTERNAL_ERROR;
}

static std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

static bool listed(const dkm_converter_inp_t* inp, const std::string& name) {
    for (U32 i = 0; i < inp->dev_num; ++i)
        if (name == inp->dev_list[i]) return true;
    return false;
}

// Whether the input is a capture, and which: in automatic mode the capture's
// folder; in manual mode (Linux) a folder named by the trace path; a file
// named as a capture file ("<name>.blktrace.<cpu>", empty or not): its
// folder, and, when <name> is no listed device, the files of that name; any
// other file that begins with a capture record: that file alone, a whole
// capture in one file.
static void find_capture(dkm_conversion* c) {
    const dkm_converter_inp_t* inp = c->inp;
    if (inp->capture_dir) {
        c->capture = inp->capture_dir;
        return;
    }
    if (!inp->in_trace || inp->os != DKM_LINUX) return;
    struct stat st;
    if (stat(inp->in_trace, &st) == 0 && S_ISDIR(st.st_mode)) {
        c->capture = inp->in_trace;
        return;
    }
    const std::string path = inp->in_trace;
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t family_length = 0;
    U32 cpu = 0;
    if (dkm_capture_file_name(name.c_str(), &family_length, &cpu)) {
        c->capture = folder_of(path);
        if (!listed(inp, name.substr(0, family_length))) c->family = name.substr(0, family_length);
        return;
    }
    if (!dkm_capture_file(inp->in_trace)) return;
    c->capture = path;
    c->dump = true;
}

static dkm_capture_input_t capture_input(const dkm_conversion* c) {
    dkm_capture_input_t in{};
    if (c->dump) {
        in.dump = c->capture.c_str();
        return in;
    }
    in.folder = c->capture.c_str();
    in.family = c->family.empty() ? nullptr : c->family.c_str();
    return in;
}

// Whether the event readers may hand their batches to a writing thread: on
// the fast path, without the detailed log (which the thread cannot write).
static bool batch_thread_allowed() {
    return dkm_fast_path && !dkm_detail_logged();
}

// Converts the capture files of the listed devices in c->capture.
static S32 convert_capture(dkm_conversion* c) {
    dkm_converter_inp_t* inp = c->inp;
    DKM_TRACE(KSQ_LOG_PROGRESS, "Capture files converted from %s\n", c->capture.c_str());
    const dkm_capture_input_t in = capture_input(c);
    if (c->mode == DKM_PROFILER_MANUAL_MODE)
        dkm_trace_file_end = static_cast<float>(dkm_capture_bytes(in, inp->dev_list, inp->dev_num));
    S32 result = build_map(c);
    if (result != 0) return result;
    result = build_record_list_capture(in, inp->dev_list, inp->dev_num, batch_thread_allowed());
    if (result == 0 || result == DKM_ERR_EMPTY_TRACE_FILE || result == DKM_ERR_DISK_NO_SPACE) return result;
    return result == DKM_ERR_INSUFFICIENT_MEMORY ? result : DKM_ERR_INTERNAL_ERROR;
}

// Converts the events of a live capture as it runs; after it the header
// takes the capture's end, and the kernel's losses go into the account.
static S32 convert_live(dkm_conversion* c) {
    DKM_TRACE(KSQ_LOG_PROGRESS, "Live capture converted from the kernel's trace buffers\n");
    S32 result = build_map(c);
    if (result != 0) {
        (void)c->inp->live->end_capture(c->inp->live->ctx);
        return result;
    }
    dkm_live_result_t live;
    result = build_record_list_live(c->inp->live, &live, batch_thread_allowed());
    dkm_account_set_lost_events(live.kernel_lost);
    if (live.kernel_lost)
        DKM_TRACE(KSQ_LOG_PROGRESS, "Events lost by the capture %llu\n",
                  static_cast<unsigned long long>(live.kernel_lost));
    if (live.pages_missed || live.damaged_pages || live.out_of_order)
        DKM_TRACE(KSQ_LOG_PROGRESS,
                  "Trace pages after lost events %llu, damaged pages %llu, events out of order %llu\n",
                  static_cast<unsigned long long>(live.pages_missed),
                  static_cast<unsigned long long>(live.damaged_pages),
                  static_cast<unsigned long long>(live.out_of_order));
    if (result == 0 || result == DKM_ERR_EMPTY_TRACE_FILE || result == DKM_ERR_DISK_NO_SPACE) return result;
    return result == DKM_ERR_INSUFFICIENT_MEMORY ? result : DKM_ERR_INTERNAL_ERROR;
}

// Pass 0: the additional trace file "<trace>_0", converted first when present
// (text traces only).
static S32 convert_additional(dkm_conversion* c) {
    if (!c->inp->in_trace || !c->capture.empty() || c->inp->live) return 0;
    char name[DKM_PATH_SIZE + 2];
    std::snprintf(name, DKM_PATH_SIZE, "%s", c->inp->in_trace);
    DKM_TRACE(KSQ_LOG_PROGRESS, "Trace Filename Copied is %s\n", name);
    std::strcat(name, "_0");
    c->stream = std::fopen(name, "r");
    if (!c->stream) {
        DKM_TRACE(KSQ_LOG_PROGRESS, "No additional trace file present %s\n", name);
        return 0;
    }
    DKM_TRACE(KSQ_LOG_PROGRESS, "Additional Trace File present for Processing %s\n", name);
    S32 result = convert_stream(c);
    if (result == 0) close_stream(c);
    return result;
}

// Pass 1 without the profile's completion: the main trace or the pipe.
static S32 convert_main(dkm_conversion* c) {
    if (c->inp->live) return convert_live(c);
    if (!c->capture.empty()) return convert_capture(c);
    if (c->inp->in_trace) {
        c->stream = std::fopen(c->inp->in_trace, "r");
        if (!c->stream) {
            int err = errno;
            DKM_TRACE(KSQ_LOG_PROGRESS, "Cannot open the trace file %s\n", c->inp->in_trace);
            dkm_notice_sink().trace_unopened(std::strerror(err));
            return DKM_ERR_INVALID_TRACE_FILE;
        }
    } else {
        c->stream = c->inp->trace_ptr;
    }
    return convert_stream(c);
}

// Latency lines, header line and VD lines: the profile becomes complete.
static S32 finish_profile() {
    S32 threads = dkm_get_total_trace_pid();
    S32 r = dkm_writer_latency_buckets(dkm_cpu_disk_latency, dkm_latency_buckets_to_write(),
                                       dkm_latency_interval, threads);
    DKM_TRACE(KSQ_LOG_DETAIL, "Trace Process count %d \n", threads);
    if (r < 0 || dkm_writer_update_header() < 0 || dkm_writer_update_vd_header() < 0)
        return DKM_ERR_INTERNAL_ERROR;
    DKM_TRACE(KSQ_LOG_PROGRESS, "Header Written \n");
    return 0;
}

static S32 run_passes(dkm_conversion* c) {
    DKM_TRACE(KSQ_LOG_DETAIL, "Iteration NO %d\n", 0);
    dkm_trace_loop = 0;
    S32 result = dkm_writer_vd_initialise(c->inp);
    if (result != 0) return result;
    find_capture(c);
    result = convert_additional(c);
    if (result != 0) return result;
    DKM_TRACE(KSQ_LOG_DETAIL, "Iteration NO %d\n", 1);
    dkm_trace_loop = 1;
    result = convert_main(c);
    return result != 0 ? result : finish_profile();
}

// How the conversion's events were captured, in the account file's words.
static const char* account_source(const dkm_conversion* c) {
    if (c->inp->live) return "tracefs";
    if (!c->capture.empty()) return c->mode == DKM_PROFILER_AUTO_MODE ? "blktrace" : "capture-files";
    if (c->mode == DKM_PROFILER_AUTO_MODE) return "blkparse-pipe";
    return c->inp->os == DKM_LINUX ? "blkparse-text" : "xperf-text";
}

// The account beside the complete profile. A profile whose account cannot be
// written stays: the warnings say so.
static void write_account(const dkm_conversion* c) {
    struct utsname host;
    const bool here = c->mode == DKM_PROFILER_AUTO_MODE && uname(&host) == 0;
    const dkm_account_origin_t origin = {account_source(c), here ? host.release : "unknown",
                                         static_cast<long long>(c->inp->start_time),
                                         dkm_last_component(c->inp->trace_name)};
    const int err = dkm_account_file_write(c->inp->trace_name, origin);
    if (err == 0) return;
    char path[DKM_PATH_SIZE + 16];
    if (!dkm_account_file_path(c->inp->trace_name, path, sizeof path)) path[0] = '\0';
    DKM_TRACE(KSQ_LOG_FAILURE, "Cannot write the account file %s: %s\n", path, std::strerror(err));
    dkm_account_file_failed(err, path);
}

static void wind_up(dkm_conversion* c) {
    dkm_account_log();
    free_dev_map(dkm_dev_map);
    dkm_dev_map = nullptr;
    if (c->stream) {
        (void)std::fseek(c->stream, 0, SEEK_END);
        calc_progress(c->stream, dkm_trace_file_end);
        close_stream(c);
    } else if (!c->capture.empty()) {
        calc_progress_at(static_cast<long long>(dkm_trace_file_end), dkm_trace_file_end);
    }
    free_record_list();
}

S32 dkm_profiler_reader(dkm_converter_inp_t* inp, DKM_PROFILER_MODE_T mode) {
    dkm_dev_map = nullptr;
    DKM_TRACE(KSQ_LOG_DETAIL, "Entering %s [%d]\n", __func__, __LINE__);
    if (!inp || inp->dev_num == 0 || !inp->dev_list) {
        release_unread_pipe(inp, mode);
        return DKM_ERR_INVALID_DEV_LIST;
    }
    if (initialize_records() != 0 || dkm_request_table_init(inp->dev_num) != 0) {
        free_record_list();
        release_unread_pipe(inp, mode);
        return DKM_ERR_INSUFFICIENT_MEMORY;
    }
    dkm_account_reset(inp->os, inp->dev_list, inp->dev_num);
    milisec = inp->cpu != 0 ? inp->cpu * 10 : 0;
    dkm_profiler_mode = mode;
    DEBUG_TRACE_ON = inp->log;
    dkm_trace_file_end = 0;
    if (inp->trace_name) std::strcat(inp->trace_name, ".dt");

    dkm_conversion c = {inp, mode, nullptr, false, "", "", false};
    dkm_blk_use_lba_base(inp->lba_base);
    S32 result = run_passes(&c);
    if (result != 0) dkm_writer_abandon();  // a failed conversion leaves no partial profile
    if (result == 0 && inp->trace_name) write_account(&c);
    wind_up(&c);
    dkm_blk_use_lba_base(nullptr);
    release_unread_pipe(inp, mode);
    return result;
}
