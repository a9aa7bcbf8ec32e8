// The account of a conversion: what became of every trace line (a record, a
// latency event, or skipped and why), logged at the end of the conversion,
// and the operator warnings for the classes that change what a profile means.
#ifndef DKM_TRACE_ACCOUNT_H
#define DKM_TRACE_ACCOUNT_H

#include <cstdio>

#include "dkm_profiler_converter.h"
#include "dkm_rwbs.h"
#include "dkm_types.h"
#include "ksq_types.h"

// Outcome of one trace line; every line read gets exactly one.
typedef enum : int32_t {
    DKM_LINE_RECORD = 0,      // a completion that became an I/O record
    DKM_LINE_LATENCY,         // an insert, or an issue timed from its insert
    DKM_LINE_ISSUE_FROM_GET,  // an issue without insert: host side timed from its get-request
    DKM_LINE_ISSUE_UNTIMED,   // an issue with neither insert nor get-request: host side unknown
    DKM_LINE_GET,             // a get-request, remembered for its issue
    DKM_LINE_OTHER_EVENT,     // queue, merge, plug, remap ... events; inserts and issues of
                              // requests not profiled for their RWBS
    DKM_LINE_RWBS_SKIPPED,    // a completion not profiled for its RWBS
    DKM_LINE_UNMAPPED,        // a line of a device outside the device list
    DKM_LINE_NEGATIVE_ISSUE,  // a line whose issue time came out negative
    DKM_LINE_NO_ELAPSED,      // a completion without an elapsed time whose issue was not read
    DKM_LINE_NO_DATA,         // an insert, issue or completion of a request without data (a flush's)
    DKM_LINE_ZERO_SIZE,       // an xperf disk event of 0 bytes
    DKM_LINE_MALFORMED,       // a line that is no event line of the trace format
    DKM_LINE_SUMMARY,         // the first line of the per-CPU summary; reading stops there
    DKM_LINE_CLASSES
} dkm_line_class_t;

// What a conversion of capture files found in the files themselves.
typedef struct dkm_capture_account {
    U64 records;                          // I/O records read
    U64 lost;                             // records missing from their CPU's sequence numbers
    U64 damaged_files;                    // files that end at a damaged or truncated record
    U64 wrong_cpu;                        // records that name another CPU than their file's name (read)
    U64 untracked;                        // requests dropped from the reader's full tracking table
    U64 forgotten;                        // requests in flight forgotten where events were lost
    U64 lost_by_device[DKM_MAX_DEVICES];  // `lost` per listed device; files holding all devices not
                                          // counted (nor live captures, whose losses are per CPU)
    bool lost_by_device_known;            // the files were per device: lost_by_device adds up to `lost`
    U32 files;                            // capture files found, empty ones included
    bool live;                            // the events came from the kernel's trace buffers, not files
    char wrong_cpu_example[96];           // "<file> holds records of CPU <n>"
    char missing_files[192];          // "sdb.blktrace.2, sdb.blktrace.5-7": numbers below the highest present
    char devices_without_files[160];  // "sdc, sdd": listed devices without any capture file
    char folder[DKM_PATH_SIZE];       // where the files were looked for (or the one file read)
} dkm_capture_account_t;

#define DKM_ACCOUNT_RWBS 32      // distinct RWBS texts kept; more are summed as "other"
#define DKM_ACCOUNT_UNMAPPED 64  // distinct unlisted devices kept

struct dkm_account_rwbs_row {
    char text[DKM_RWBS_TEXT_SIZE];
    U64 count;
    U64 blocks;  // 512-byte blocks
};

struct dkm_account_device_row {
    U32 major;
    U32 minor;
    U64 lines;
};

// The counts of a conversion's lines: what a batch saves with it.
struct dkm_account_counts {
    DKM_OS_TYPE_T os = DKM_LINUX;
    U32 devices = 0;
    U64 lines[DKM_LINE_CLASSES] = {};
    U64 records[DKM_MAX_DEVICES] = {};
    U64 completions = 0;
    U64 issues = 0;  // issue lines of profiled requests of listed devices
    dkm_account_rwbs_row rwbs[DKM_ACCOUNT_RWBS] = {};
    U32 rwbs_used = 0;
    dkm_account_rwbs_row rwbs_other = {};  // texts beyond the table
    dkm_account_device_row unmapped[DKM_ACCOUNT_UNMAPPED] = {};
    U32 unmapped_used = 0;
    U64 unmapped_other = 0;  // lines of devices beyond the table
    U64 unread = 0;
};

// One account; as initialised, the empty account of a Linux conversion
// without devices. The dkm_account_* functions keep the account in use (see
// dkm_account_use); a conversion run (dkm_conversion_run.h) installs a fresh
// one for its lifetime.
struct dkm_trace_account_state {
    dkm_account_counts counts;
    char names[DKM_MAX_DEVICES][DKM_DEV_NAME_SIZE] = {};  // of the listed devices; not saved with a batch
    U64 lost_events = 0;
    dkm_capture_account_t capture_faults = {};   // of the last conversion of capture files
    int account_file_error = 0;                  // errno of the account file's writing, or 0
    char account_file[DKM_PATH_SIZE + 16] = {};  // the account file that could not be written
};

// Makes `state` the account in use (main thread, while no line loop runs);
// returns the one in use before.
dkm_trace_account_state* dkm_account_use(dkm_trace_account_state* state);

// Starts an empty account for a conversion of `os` traces over `devices` devices.
void dkm_account_reset(DKM_OS_TYPE_T os, char** dev_list, U32 devices);
void dkm_account_line(dkm_line_class_t cls);
void dkm_account_record(U32 dev_id);
// A completion of a listed device, whatever became of it (the base of the RWBS share).
void dkm_account_completion();
// An issue of a profiled request of a listed device, whatever became of it.
void dkm_account_issue();
// A completion not profiled for its RWBS text, of `blocks` 512-byte blocks.
void dkm_account_rwbs_skipped(const char* rwbs, U64 blocks);
// A line of a device outside the device list (Linux major,minor; Windows
// disk number with minor 0). True the first time this device is seen.
bool dkm_account_unmapped(U32 major, U32 minor);
// Lines read after the per-CPU summary without being converted.
void dkm_account_unread_lines(U64 lines);
// Events the kernel dropped during a live capture; survives dkm_account_reset.
void dkm_account_set_lost_events(U64 events);

// The faults a conversion of capture files found in the files.
void dkm_account_capture(const dkm_capture_account_t& capture);

// The counts as they stand (dkm_account_saved_size bytes at `to`), and back
// again: the lines counted after a batch of records that then failed to
// reach the profile must not count, as they would not have been read.
size_t dkm_account_saved_size();
void dkm_account_save(void* to);
void dkm_account_restore(const void* from);

// Lines counted in one class so far.
U64 dkm_account_lines(dkm_line_class_t cls);

// The account, a few lines at level 2 of the diagnostic log.
void dkm_account_log();
// One "Warning: " line per class that changes what the profile means.
void dkm_account_print_warnings(FILE* out);
// For a conversion that made no record: one line that says why, from the
// counts ("No I/O could be profiled: ...").
void dkm_account_print_reason(FILE* out);
// The account in use, as it stands.
const dkm_trace_account_state& dkm_account_current();
// Records that the account file could not be written (errno `error`), for
// the warnings; 0 clears it.
void dkm_account_file_failed(int error, const char* path);

// Whether the account holds anything (a conversion read at least one line).
bool dkm_account_has_lines();

#endif
