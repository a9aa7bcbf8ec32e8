// One capture file read as blkparse reads it: records decoded in batches of
// up to 512 (notify records handled as they are read), the stream closed at
// the first damaged record, sequence gaps counted as lost records. A file may
// also hold records of other CPUs than its name says (a file renamed, or one
// that holds a whole capture in time order, as `blkparse -d` writes it): each
// record is read, its sequence number checked among the records of the CPU it
// names.
#ifndef DKM_CAPTURE_STREAM_H
#define DKM_CAPTURE_STREAM_H

#include <cstddef>

#include "dkm_capture_record.h"
#include "ksq_types.h"

#define DKM_CAPTURE_BATCH 512      // records read ahead per file, as blkparse does
#define DKM_CAPTURE_ANY_CPU (~0u)  // file_cpu of a file whose name gives no CPU
#define DKM_CAPTURE_CPUS 4096      // CPUs whose sequence numbers are told apart

// What a whole capture shares across its files.
typedef struct dkm_capture_common {
    int byte_order;              // -1 unknown (until the first record), 1 native, 0 swapped
    U64 damaged_files;           // files ended at a damaged or truncated record
    U64 wrong_cpu;               // records that name another CPU than their file's name (read as theirs)
    char wrong_cpu_example[96];  // the first: "<file> holds records of CPU <n>"
    U64 records_read;            // I/O records (not notify records) read
    U64 records_lost;            // sequence gaps
    long long bytes_read;        // over all files, for the progress display
    // Called for each process-notify record as it is read: pid, name (up to 16 bytes, not terminated).
    void (*process_name)(void* ctx, U32 pid, const char* name, size_t n);
    void* ctx;
} dkm_capture_common_t;

// The last sequence number seen of one CPU's records.
typedef struct dkm_capture_sequence {
    bool have;
    U32 last;
} dkm_capture_sequence_t;

typedef struct dkm_capture_stream {
    int fd;
    // What the event handling takes with each record of the file: the position
    // of its device in the device list (or what the reader makes of it) and
    // the payload store.
    dkm_event_origin_t origin;
    U32 file_cpu;   // from the file name, or DKM_CAPTURE_ANY_CPU
    U32 cpu;        // the CPU of the records being read: the one whose sequence is have/last_sequence
    char name[64];  // the file's name (without its folder), for the messages
    dkm_capture_common_t* common;
    // Read window over the file.
    char* window;
    size_t window_begin, window_end;
    bool at_end;
    // The batch read ahead.
    dkm_capture_record_t batch[DKM_CAPTURE_BATCH];
    U32 batch_next, batch_count;
    U64 next_time;  // time of batch[batch_next], kept beside the merge order's link
    char* payload;  // payload store of the batch
    size_t payload_used, payload_size;
    // Sequence numbers of the I/O records of `cpu`, and of the other CPUs
    // met in the file (by CPU, grown as they come; null while only one is).
    bool have_sequence;
    U32 last_sequence;
    dkm_capture_sequence_t* sequences;
    U32 sequence_cpus;
    U64 records_lost;                 // this file's sequence gaps (also counted in common)
    struct dkm_capture_stream* next;  // merge order
    bool gaps;                        // some record of the batch follows a gap (below)
    // The records of the batch that follow a gap in their CPU's sequence
    // numbers (records lost before them), one bit each. Last: the merge's
    // fields above stay together.
    U64 after_gap[DKM_CAPTURE_BATCH / 64];
} dkm_capture_stream_t;

// Opens the file (nullptr when it cannot be opened or memory ran out);
// `file_cpu` is the CPU its name gives, or DKM_CAPTURE_ANY_CPU.
dkm_capture_stream_t* dkm_capture_stream_open(const char* path, U32 device_index, U32 file_cpu,
                                              dkm_capture_common_t* common);
void dkm_capture_stream_close(dkm_capture_stream_t* s);
// Reads the next batch; the number of records in it (0: the file is done).
U32 dkm_capture_stream_prime(dkm_capture_stream_t* s);
inline const dkm_capture_record_t* dkm_capture_stream_peek(const dkm_capture_stream_t* s) {
    return &s->batch[s->batch_next];
}
// Whether records were lost before batch record i.
inline bool dkm_capture_after_gap(const dkm_capture_stream_t* s, U32 i) {
    return s->gaps && (s->after_gap[i / 64] >> (i % 64) & 1u);
}
// Whether the first bytes of a file are a record's magic in either byte order.
bool dkm_capture_magic(const unsigned char* bytes, size_t n);

#endif
