// Profile writer: creates the profile file, appends record lines batch by
// batch, then the latency lines, the header line and the VD lines. Results
// follow the layer's convention (dkm_profiler_converter.h): the start and the
// batches give 0 or an error code, the completing operations 0 (the latency
// lines: their last line's byte count) or -1.
#ifndef DKM_PROFILER_WRITER_H
#define DKM_PROFILER_WRITER_H

#include "dkm_profiler_converter.h"
#include "ksq_types.h"

// Starts the profile inp->trace_name and reserves the header and VD regions.
// The profile is written into a new temporary file "<trace_name>.partial-XXXXXX"
// beside it; the name itself appears only when the profile is complete.
// 0, 12 (DKM_ERR_FILE_ERROR) when the file cannot be created, 2 when the
// header or VD records cannot be obtained.
[[nodiscard]] S32 dkm_writer_vd_initialise(dkm_converter_inp_t* dkm_cli_input);
// Appends num_records (1..100) record lines in one write and updates the
// per-device statistics. 0, or 15 (DKM_ERR_DISK_NO_SPACE) when the batch did
// not fully reach the file (or held more than 100 records: none written).
[[nodiscard]] S32 dkm_writer_process_record_list(dkm_io_record_t** list_of_records, U32 num_records, U8 eof);
// The same without its log lines, for a thread that must not log: false when
// the batch did not fully reach the file, with the write's errno in *error,
// or when it holds more than DKM_MAX_RECORDS records (refused whole, nothing
// written or counted), with DKM_WRITER_BATCH_TOO_LARGE in *error.
// dkm_writer_log_batch_error(*error) logs what dkm_writer_process_record_list
// would have logged.
#define DKM_WRITER_BATCH_TOO_LARGE (-1)
[[nodiscard]] bool dkm_writer_put_record_list(dkm_io_record_t** list_of_records, U32 num_records, int* error);
void dkm_writer_log_batch_error(int error);
// Appends the latency lines of buckets 0..max_latency_bucket_used-1 and sets
// the header's latency fields. The byte count of the last line, 0 without
// buckets, or -1 when a line did not reach the file (the one completing
// operation whose success is not 0: callers test for a negative result).
[[nodiscard]] S32 dkm_writer_latency_buckets(dkm_latency_bucket_t** dkm_cpu_disk_latency,
                                             S32 max_latency_bucket_used, S32 latency_interval, S32 threads);
// Writes the header line at offset 0. 0 or -1.
[[nodiscard]] S32 dkm_writer_update_header();
// Writes the VD lines, then completes the profile: flushed, synced to the
// disk, closed and renamed to its name (replacing whatever that name held).
// 0, or -1 (the profile then stays unfinished; a failed completion removes it).
[[nodiscard]] S32 dkm_writer_update_vd_header();

// Drops an unfinished profile: closes it and removes its temporary file. No
// effect once the profile is complete or when none was started. A conversion
// that fails calls it, so that no partial profile is left behind.
void dkm_writer_abandon();
// The same for a handler of a signal that ends the program: only unlinks the
// temporary file (async-signal-safe).
void dkm_writer_remove_partial_on_signal();

// Test seam: abandons an unfinished profile and returns the writer to its initial state.
void dkm_writer_reset_for_test();

#endif
