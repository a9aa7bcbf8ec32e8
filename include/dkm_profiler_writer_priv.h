// Profile writer internals: the header and VD records, the class tables
// and the writer state shared by its initialisation, batch and
// finalisation units.
#ifndef DKM_PROFILER_WRITER_PRIV_H
#define DKM_PROFILER_WRITER_PRIV_H

#include <cstddef>
#include <cstdio>

#include "dkm_profile_layout.h"
#include "dkm_profiler_converter.h"
#include "ksq_types.h"

// Writer-side limits; the file layout itself is in dkm_profile_layout.h.
#define DKM_PROFILER_MAX_VD_SLOTS 256  // VD record slots; devices use the first dev_num
// Bytes of record lines per batch: 100 lines of at most DKM_RECORD_LINE_BYTES - 1
// (dkm_record_line.h) need 20800.
#define DKM_PROFILER_BATCH_BUF_SIZE 25600

// The header record: one per profile, written as the header line at offset 0.
typedef struct dkm_profiler_data_header {
    U16 major_version;                       // 1
    U16 minor_version;                       // 1
    U32 header_size;                         // 1083
    U64 checksum;                            // 707070
    U64 vd_info_offset;                      // byte offset of the first VD line: 1084
    S32 num_of_vds;                          // N
    U64 event_start_offset;                  // byte offset of the first record line: 1084 + 991 x N
    U64 num_of_events;                       // record lines in the file
    char description[DKM_DESCRIPTION_SIZE];  // operator's description
    char trace_name[DKM_TRACE_NAME_SIZE];    // profile file name without its directory
    U16 unique_id;                           // low 16 bits of the first rand()
    U64 start_time;                          // seconds since the epoch
    U64 end_time;                            // seconds since the epoch
    char landscape[DKM_LANDSCAPE_SIZE];      // storage configuration type
    U64 latency_bucket_offset;               // byte offset of the first latency line
    S32 latency_bucket_used;                 // latency lines in the file
    S32 latency_interval;                    // width of one bucket, seconds
    S32 total_threads;                       // distinct process ids in the trace
    S64 avg_cpu_lat;                         // µs per bucket, host side
    S64 avg_disk_lat;                        // µs per bucket, device side
    S64 avg_qd;                              // whole queue depth per bucket
    char reserved[DKM_RESERVED_SIZE];        // "Reserved", written unquoted
} dkm_profiler_data_header_t;

// Record counts of one device. Size classes by length n in 512-byte blocks:
// lessThan512B 0..1, between512B_4K 2..8, between4K_16K 9..32, between16K_64K
// 33..128, between64K_256K 129..512, between256K_512K 513..1024,
// between512K_16M 1025..32768, between16M_256M 32769..524288,
// between256M_1G 524289..2097152, moreThan1G above.
typedef struct dkm_vd_aggregate_data {
    U64 total_writes;
    U64 total_reads;
    U32 lessThan512B_read_count, between512B_4K_read_count, between4K_16K_read_count,
        between16K_64K_read_count, between64K_256K_read_count, between256K_512K_read_count,
        between512K_16M_read_count, between16M_256M_read_count, between256M_1G_read_count,
        moreThan1G_read_count;
    U32 lessThan512B_write_count, between512B_4K_write_count, between4K_16K_write_count,
        between16K_64K_write_count, between64K_256K_write_count, between256K_512K_write_count,
        between512K_16M_write_count, between16M_256M_write_count, between256M_1G_write_count,
        moreThan1G_write_count;
} dkm_vd_aggregate_data_t;

// Megabytes (1,048,576 bytes) per size class, summed in single precision:
// each addition rounds to 32-bit float, and that rounding is part of the values.
typedef struct dkm_vd_aggregate_data_ext {
    float lessThan512B_read_mb, between512B_4K_read_mb, between4K_16K_read_mb, between16K_64K_read_mb,
        between64K_256K_read_mb, between256K_512K_read_mb, between512K_16M_read_mb, between16M_256M_read_mb,
        between256M_1G_read_mb, moreThan1G_read_mb;
    float lessThan512B_write_mb, between512B_4K_write_mb, between4K_16K_write_mb, between16K_64K_write_mb,
        between64K_256K_write_mb, between256K_512K_write_mb, between512K_16M_write_mb,
        between16M_256M_write_mb, between256M_1G_write_mb, moreThan1G_write_mb;
} dkm_vd_aggregate_data_ext_t;

// Records per alignment class of the start LBA s: 32kb s a non-zero multiple
// of 64, 16kb of 32, 8kb of 16, 4kb of 8, 2kb of 4, 1kb even, 512b odd or 0.
typedef struct dkm_vd_block_align_count {
    U64 read_align_512b, read_align_1kb, read_align_2kb, read_align_4kb, read_align_8kb, read_align_16kb,
        read_align_32kb;
    U64 write_align_512b, write_align_1kb, write_align_2kb, write_align_4kb, write_align_8kb,
        write_align_16kb, write_align_32kb;
} dkm_vd_block_align_count_t;

// The VD record: one per device, written as its VD line.
typedef struct dkm_profile_vd_info {
    U32 vd_info_size;                // 991
    char vd_name[DKM_VD_NAME_SIZE];  // device name from the request
    U64 num_of_events;               // record lines of this device
    U64 min_lba;                     // lowest start LBA, 512-byte blocks (0 without records)
    U64 max_lba;                     // highest start + length, 512-byte blocks
    dkm_vd_aggregate_data_t data;
    dkm_vd_aggregate_data_ext_t dataext;
    dkm_vd_block_align_count_t align_data;
    S32 vd_size;                       // capacity, GB
    char reserved[DKM_RESERVED_SIZE];  // "Reserved", written unquoted
} dkm_profile_vd_info_t;

// One size class: its upper bound in blocks and where its counters live.
typedef struct dkm_size_class {
    U32 max_blocks;
    U32 dkm_vd_aggregate_data_t::*read_count;
    U32 dkm_vd_aggregate_data_t::*write_count;
    float dkm_vd_aggregate_data_ext_t::*read_mb;
    float dkm_vd_aggregate_data_ext_t::*write_mb;
} dkm_size_class_t;

// One alignment class: the block multiple that selects it and its counters.
typedef struct dkm_align_class {
    U64 multiple;
    U64 dkm_vd_block_align_count_t::*read_count;
    U64 dkm_vd_block_align_count_t::*write_count;
} dkm_align_class_t;

// Both tables in VD line order (smallest class first).
extern const dkm_size_class_t dkm_size_class_tbl[DKM_SIZE_CLASSES];
extern const dkm_align_class_t dkm_align_class_tbl[DKM_ALIGN_CLASSES];

// Writer state: process-wide, one profile per process.
extern FILE* filepointer;                                                // the profile while it is written
extern dkm_profiler_data_header_t* dkm_writer_header;                    // owned by the writer
extern dkm_profile_vd_info_t* dkm_vd_header[DKM_PROFILER_MAX_VD_SLOTS];  // by device index
extern dkm_converter_inp_t* dkm_cli_global;                              // the current request
extern U64 dkm_trace_end;  // latest record end, ms from the start of the trace

// Allocator of the header and VD records (calloc semantics) and its release.
// Tests replace them to make a record unobtainable; the program never does.
extern void* (*dkm_writer_record_alloc)(size_t count, size_t size);
extern void (*dkm_writer_record_free)(void* record);

// The profile's file (dkm_profiler_writer_file.cc). create opens
// filepointer on a new temporary file beside path: 0 or the errno of the
// failure. complete flushes, syncs, closes and renames it to path: 0, or -1
// after the two write-error messages, with the temporary file removed.
[[nodiscard]] int dkm_profile_file_create(const char* path);
[[nodiscard]] S32 dkm_profile_file_complete();
// Notes len bytes written to the profile: every few megabytes they are made
// durable on a thread of its own (dkm_profile_sync.h), or, without that
// thread, the kernel is asked to start writing them to the disk; either way
// the sync that completes the file has the last few only to do.
void dkm_profile_file_wrote(size_t len);
// Path of the unfinished profile's temporary file, or none; for tests.
const char* dkm_writer_partial_path();

// Logs the two level-1 messages of a failed profile write, naming errno.
void dkm_writer_log_write_error();
// Writes len bytes at the current position; true only when all of them were stored.
[[nodiscard]] bool dkm_writer_put(const char* bytes, size_t len);

#endif
