// Diagnostic log: module- and level-gated, time-stamped messages appended to
// one fully buffered file.
#ifndef KSQ_TRACE_H
#define KSQ_TRACE_H

#include "ksq_globals.h"
#include "ksq_types.h"

// Module masks; a message is written when (curr_log_mod & module) != 0.
// The DKM_ values span two bits each (768 = 256 | 512).
enum _ksq_module {
    KSQ_MOD_INIT = 1,
    KSQ_MOD_IO_PATH = 2,
    KSQ_MOD_IOCTL = 4,
    KSQ_MOD_FINI = 8,
    KSQ_MOD_FIP = 16,
    KSQ_MOD_MD_MGR = 256,
    KSQ_MOD_IO_MGR = 512,
    KSQ_MOD_GC_MGR = 1024,
    KSQ_MOD_RG_MGR = 2048,
    KSQ_MOD_ALL = 65535,
    DKM_MOD_PROFILER = 768,
    DKM_MOD_CORE = 1280,
    DKM_MOD_PRESENTER = 1536,
    DKM_MOD_COMMON = 1792,
    DKM_MOD_READER = 2304,
};

// Levels used by the system: 1 failures, 2 progress, 4 detail.
enum {
    KSQ_LOG_FAILURE = 1,
    KSQ_LOG_PROGRESS = 2,
    KSQ_LOG_DETAIL = 4,
};

// Enables every module up to log_level.
void ksq_trace_init(U16 log_level);
// Opens file_path for appending with a 4096-byte full buffer. 0 on success
// (also when only the buffering failed), else the open's errno: ELOOP when
// file_path is a symbolic link (never followed), EINVAL when it is not a
// regular file. Messages are then dropped.
[[nodiscard]] int ksq_trace_set_file(const char* file_path);
// Writes one message when module and level are enabled and a stream is open.
// The whole message (time prefix and text) is written under one lock so the
// capture thread and the main thread never interleave halves of messages.
void ksq_trace_msg(U32 module, U32 level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// A check every message that is enabled passes before it is written; false
// drops the message. A conversion that writes its records on a second thread
// installs one, to keep the log in the order of a conversion that writes them
// itself. Null (the default) lets every message through.
typedef bool (*ksq_trace_gate_t)();
void ksq_trace_set_gate(ksq_trace_gate_t gate);

// Pushes the buffered log text to the file now; used before a deliberate abort(),
// which would otherwise lose the last 4 KB of messages, including the reason.
void ksq_trace_flush();
// The same from a signal handler that ends the program: the buffered text is
// written out with one write (async-signal-safe; no lock is taken, so a line
// being formatted at that moment may be cut short).
void ksq_trace_write_out_on_signal();

// Test seam: flushes and closes the log stream and zeroes the settings record.
void ksq_trace_reset_for_test();

#endif
