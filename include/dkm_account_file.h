// The account file: what a profile leaves out, written beside it so that the
// loss travels with the profile to whoever reads it. "<name>.dt" gets
// "<name>.account", written once the profile is complete, one "key=value"
// per line ('#' starts a comment):
//
//   format=1                  the layout of this file
//   profile=<file name>       the profile it belongs to
//   start_time=<seconds>      the profile header's start_time (with the name and
//                             the records: which profile this account is of)
//   records=<n>               I/O records in the profile
//   source=<how the I/O was captured>
//       tracefs           the kernel's block trace events, read live
//       blktrace          capture files of blktrace, taken by this run
//       capture-files     capture files taken elsewhere
//       blkparse-text     blkparse text (a file, or blktrace through a pipe: blkparse-pipe)
//       xperf-text        a Windows xperf text trace
//   kernel=<release>          of this host for a capture taken here, else "unknown"
//   events_read=<n>           trace events (capture records, lines) read
//   events_lost=<n>           events the kernel could not record, or missing from
//                             the capture files' sequence numbers
//   io_missing_share=<0..1>   the share of I/O estimated missing: the share of
//                             events lost (an I/O leaves about as many events as any other)
//   damaged_files=<n>         capture files that end at a damaged record
//   missing_files=<names>     capture files missing below the highest CPU present
//   devices_without_files=<names>
//   requests_forgotten=<n>    requests in flight at a loss (their completions not profiled)
//   requests_dropped=<n>      requests dropped from a full tracking table
//   completions_not_profiled=<n>   for their request type; by type:
//   not_profiled.<RWBS>=<n>
//   completions_untimed=<n>   completions without an issue to time them
//   unlisted_device_lines=<n> lines of devices outside the device list
//   device.<i>.name=<name>    per listed device, in device-id order:
//   device.<i>.records=<n>
//   device.<i>.events_lost=<n>     capture files only (live losses are per CPU)
//   complete=yes|no           no: events were lost, or capture files were missing or damaged
#ifndef DKM_ACCOUNT_FILE_H
#define DKM_ACCOUNT_FILE_H

#include <cstddef>
#include <cstdio>

#include "ksq_types.h"

// Where the account's events came from; not in the account itself.
typedef struct dkm_account_origin {
    const char* source;    // one of the source words above
    const char* kernel;    // release, or "unknown"
    long long start_time;  // the profile header's, seconds since the epoch
    const char* profile_name;
} dkm_account_origin_t;

// "<name>.account" for "<name>.dt" (or "<path>.account"), into out; false
// when it does not fit.
bool dkm_account_file_path(const char* profile_path, char* out, size_t size);

// Whether the account in use records a loss: a profile that is not complete.
bool dkm_account_incomplete();

// The account in use, in the file's layout.
void dkm_account_format(FILE* out, const dkm_account_origin_t& origin);

// Writes the account file of the profile at `profile_path` (a new file
// renamed over the name: never through a link, never half written). 0, or
// the errno of the step that failed.
int dkm_account_file_write(const char* profile_path, const dkm_account_origin_t& origin);

#endif
