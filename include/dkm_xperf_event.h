// The steps of the xperf tokenizer that follow the cutting of a line, shared
// by the field-by-field tokenizer and the in-place one.
#ifndef DKM_XPERF_EVENT_H
#define DKM_XPERF_EVENT_H

#include "ksq_types.h"

// A disk event line with every field valid, read as the field-by-field
// tokenizer reads it.
typedef struct dkm_xperf_event {
    S32 disk;             // DKM_XPERF_DISK
    char event_type;      // the letter after "Disk" in DKM_XPERF_EVENT
    U32 size;             // DKM_XPERF_SIZE, bytes
    U64 offset;           // DKM_XPERF_OFFSET, bytes
    const char* process;  // DKM_XPERF_PROCESS, "name(pid)" without whitespace
    S32 qd;               // DKM_XPERF_QD
    S64 start_us;         // DKM_XPERF_TIME, µs
    S64 service;          // DKM_XPERF_SERVICE, µs
} dkm_xperf_event_t;

// From the device lookup on: record, latency, process id, account. The
// tokenizer's result (DKM_TOKENIZE_RECORD or DKM_TOKENIZE_NO_RECORD).
[[nodiscard]] S32 dkm_xperf_apply(U32 records, const dkm_xperf_event_t& ev);
// The process id after "(" as atoi reads it (without the call into the C
// library's locale-aware strtol: this runs for every disk event).
S32 dkm_xperf_process_id(const char* text);

#endif
