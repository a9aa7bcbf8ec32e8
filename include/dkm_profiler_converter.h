// Records that cross from the profiler command to the conversion and the
// profile writer: the conversion request, one I/O record, one latency bucket.
//
// Error convention of the conversion and the writer: an operation that can
// fail returns 0 for success or a positive dkm_err_codes_t value, which the
// command driver reports to the operator. Exceptions, each noted where
// declared: tokenizers return a dkm_tokenize_result_t; lookups return the
// value found or -1 for none; predicates return bool; the three operations
// that complete the profile return -1 on failure (the driver turns it into
// DKM_ERR_INTERNAL_ERROR), else 0 (the latency lines: the last line's byte count). Results that must be
// checked are [[nodiscard]]; a result ignored on purpose is cast to void. Nothing below the command driver
// prints: operator notices go through dkm_conversion_notice.h, the account's warnings to the stream the
// driver passes in, diagnostics to the log.
#ifndef DKM_PROFILER_CONVERTER_H
#define DKM_PROFILER_CONVERTER_H

#include <cstdio>
#include <ctime>

#include "dkm_types.h"
#include "ksq_types.h"

#define DKM_MAX_DEVICES 64        // the option parser admits at most 64 devices
#define DKM_DEV_NAME_SIZE 32      // device name buffers: 31 characters and the terminator
#define DKM_PATH_SIZE 256         // path buffers: 255 characters and the terminator
#define DKM_DESC_SIZE 256         // description: 255 characters and the terminator
#define DKM_CFG_TYPE_SIZE 32      // "san" or "das"
#define DKM_PROCESS_NAME_SIZE 32  // 31 characters and the terminator

// The conversion request. The command driver creates it zero-filled, fills it
// and releases it after the conversion; the writer keeps a reference to it.
typedef struct dkm_converter_inp {
    char** dev_list;                     // dev_num names, each a 32-byte buffer; order = device id
    S32 dev_size_list[DKM_MAX_DEVICES];  // capacity per device, GB, each >= 1
    char* in_trace;                      // raw trace path (256-byte buffer); nullptr in automatic mode
    char* proc_info;                     // Linux: path of the /proc/partitions copy
    DKM_OS_TYPE_T os;
    U32 dev_num;
    char* trace_name;                  // profile path; room for 3 more characters (".dt")
    time_t start_time;                 // seconds since the epoch
    time_t end_time;                   // seconds since the epoch
    S32 log;                           // log option, 0 or 1
    S32 cpu;                           // throttle level 0..10
    FILE* trace_ptr;                   // automatic mode: the blkparse pipe
    const char* capture_dir;           // automatic mode: the folder of the capture files to convert
                                       // instead of a pipe; nullptr: the pipe (or in_trace)
    struct dkm_live_source* live;      // automatic mode: the kernel's trace buffers, converted while
                                       // the capture runs; nullptr: files, pipe or in_trace
    char desc_value[DKM_DESC_SIZE];    // operator's description
    char cfg_type[DKM_CFG_TYPE_SIZE];  // "san" or "das"
    // Per device: the sector its records' LBAs count from. Block traces of a
    // partition carry sectors of its disk; automatic mode sets a partition's
    // first sector on its disk (sysfs) here, so that its records' LBAs are
    // the partition's own. 0: the LBAs as traced (whole disks, manual mode).
    U64 lba_base[DKM_MAX_DEVICES];
} dkm_converter_inp_t;

// One completed I/O, built by a tokenizer, formatted by the writer.
typedef struct dkm_io_record {
    S32 device_id;         // index in the request's dev_list
    U64 start_lba;         // 512-byte blocks
    U32 number_of_blocks;  // 512-byte blocks
    char event_type;       // 'R' or 'W'
    U64 start_time;        // ms from the start of the trace
    U64 service_time;      // µs (xperf: the trace's own value)
    U32 process_id;
    char process_name[DKM_PROCESS_NAME_SIZE];  // "NULL" for blkparse input
    S32 QD;                                    // queue depth; 0 for blkparse input
    U16 cpu;                                   // CPU that completed the I/O
} dkm_io_record_t;

// One latency bucket: sums over the completions of one interval.
typedef struct dkm_latency_bucket {
    U64 dkm_cpu_side_latency;   // µs, insert + issue delays
    U64 dkm_disk_side_latency;  // µs, device service times
    U64 dkm_total_latency;      // µs, both
    float dkm_bucket_qd;        // average queue depth, set by the writer
    S32 dkm_bucket_iops;        // I/Os per second, set by the writer
    U64 dkm_no_ios_in_bucket;   // completions counted
    S32 dkm_bandwidth;          // not set by the conversion; stays 0
} dkm_latency_bucket_t;

// Converts one trace into one profile. 0, or a dkm_err_codes_t value.
[[nodiscard]] S32 dkm_profiler_reader(dkm_converter_inp_t* inp, DKM_PROFILER_MODE_T mode);

#endif
