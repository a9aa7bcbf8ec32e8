// The steps of the xperf tokenizer that follow the cutting of a line, shared
// by the field-by-field tokenizer and the in-place one.
#ifndef DKM_XPERF_EVENT_H
#define DKM_XPERF_EVENT_H

#include "ksq_types.h"

// A disk event line with every field valid, read as the field-by-field
// tokenizer reads it.
typedef struct dkm_xperf_event {
    S32 disk;             // field 14
    char event_type;      // the letter after "Disk" in field 0
    U32 size;             // field 5, bytes
    U64 offset;           // field 6, bytes
    const char* process;  // field 13, "name(pid)" without whitespace
    S32 qd;               // field 8
    S64 start_us;         // field 1, µs
    S64 service;          // field 4
} dkm_xperf_event_t;

// From the device lookup on: record, latency, process id, account. The
// tokenizer's result (DKM_TOKENIZE_RECORD or DKM_TOKENIZE_NO_RECORD).
[[nodiscard]] S32 dkm_xperf_apply(U32 records, const dkm_xperf_event_t& ev);
// The process id after "(" as atoi reads it (without the call into the C
// library's locale-aware strtol: this runs for every disk event).
S32 dkm_xperf_process_id(const char* text);

#endif
