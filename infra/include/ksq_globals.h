// The diagnostic log's process-wide settings record.
#ifndef KSQ_GLOBALS_H
#define KSQ_GLOBALS_H

#include <cstdio>

#include "ksq_mem_types.h"
#include "ksq_types.h"

typedef struct ksq_globals {
    U32 curr_log_mod;    // bit mask of enabled modules (_ksq_module)
    U32 curr_log_level;  // a message of level L is written when this is >= L
    FILE* trace_file;    // the open log stream, or nullptr
    U32 mem_stats_alloc_counter[KSQ_MEM_TYPE_MAX];
    U32 mem_stats_free_counter[KSQ_MEM_TYPE_MAX];
    U64 mem_stats_alloc_size[KSQ_MEM_TYPE_MAX];  // bytes
    U64 mem_stats_free_size[KSQ_MEM_TYPE_MAX];   // bytes
    U64 mem_stats_total_alloc_size;              // bytes
    U64 mem_stats_total_free_size;               // bytes
    U64 mem_stats_total_alloc_counter;
    U64 mem_stats_total_free_counter;
    char* trace_buf;     // 4096-byte buffer of the log stream, kept for the process life
    U32 trace_curr_len;  // bytes logged since the last multiple of 4096
} ksq_globals_t;

extern ksq_globals_t dkm_globals;

// The command's log option (0 or 1); enables the record dump of the conversion.
extern int DEBUG_TRACE_ON;

#endif
