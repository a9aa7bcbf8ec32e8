// Profile writer: creates the profile file, appends record lines batch by
// batch, then the latency lines, the header line and the VD lines.
#ifndef DKM_PROFILER_WRITER_H
#define DKM_PROFILER_WRITER_H

#include "dkm_profiler_converter.h"
#include "ksq_types.h"

// Creates inp->trace_name ("wb") and reserves the header and VD regions.
// 0, 12 (DKM_ERR_FILE_ERROR) when the file cannot be created, 2 when the
// header or VD records cannot be obtained.
S32 dkm_writer_vd_initialise(dkm_converter_inp_t* dkm_cli_input);
// Appends num_records (1..100) record lines in one write and updates the
// per-device statistics. 0, or 15 (DKM_ERR_DISK_NO_SPACE) when the batch did
// not fully reach the file.
S32 dkm_writer_process_record_list(dkm_io_record_t** list_of_records, U32 num_records, U8 eof);
// Appends the latency lines of buckets 0..max_latency_bucket_used-1. The byte
// count of the last line, 0 without buckets, -1 when any line failed.
S32 dkm_writer_latency_buckets(dkm_latency_bucket_t** dkm_cpu_disk_latency,
                               S32 max_latency_bucket_used, S32 latency_interval, S32 threads);
// Writes the header line at offset 0. 0 or -1.
S32 dkm_writer_update_header();
// Writes the VD lines, flushes and closes the file. 0 or -1.
S32 dkm_writer_update_vd_header();

// Test seam: closes an open profile and returns the writer to its initial state.
void dkm_writer_reset_for_test();

#endif
