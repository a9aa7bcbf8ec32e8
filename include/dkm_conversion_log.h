// Diagnostic log lines of the conversion, gated on the log level before any
// argument is evaluated.
#ifndef DKM_CONVERSION_LOG_H
#define DKM_CONVERSION_LOG_H

#include "ksq_globals.h"
#include "ksq_trace.h"
#include "ksq_types.h"

// Gate a diagnostic message before its arguments are even evaluated: the line
// loop writes several level-4 messages per trace line.
#define DKM_TRACE(level, ...)                                      \
    do {                                                           \
        if ((dkm_globals.curr_log_mod & DKM_MOD_PROFILER) != 0 &&  \
            dkm_globals.curr_log_level >= static_cast<U32>(level)) \
            ksq_trace_msg(DKM_MOD_PROFILER, (level), __VA_ARGS__); \
    } while (0)

// Whether level-4 (detail) messages of the conversion reach the log.
static inline bool dkm_detail_logged() {
    return (dkm_globals.curr_log_mod & DKM_MOD_PROFILER) != 0 && dkm_globals.curr_log_level >= KSQ_LOG_DETAIL;
}

#endif
