// Live capture support: the capture thread running the kernel tracer, the
// Ctrl+C handler that sets the cleanup flag, and the scheduled start.
#ifndef DKM_CAPTURE_H
#define DKM_CAPTURE_H

#include <pthread.h>

#include <ctime>

#include "ksq_types.h"

// Capture arguments, owned by the driver for the whole life of the thread.
typedef struct dkm_cli_args {
    char* dev_list;      // every device path followed by one blank
    int duration;        // run time in seconds; 0 or less: until interrupted
    int error;           // set to 1 by the thread when the capture command failed
    const char* folder;  // where the capture files go, as the tracer is told it (-D)
    int errors_fd;       // the tracer's standard error, open
} dkm_cli_args_t;

// The tracer's error output, in the capture's folder.
#define DKM_TRACER_ERRORS "blktrace.err"

// Thread entry: runs `blktrace` on the devices and waits for it.
void* blktrace_fn(void* data);
// The lines that open a capture: its start, its end when it has a run time,
// and how to stop it. The start time.
time_t dkm_announce_capture(int duration);
// Installs ksq_cleanup_handler for SIGINT; the handler stays installed and
// interrupted system calls are restarted. 0, or -1 (logged) when it could not
// be installed.
[[nodiscard]] int ksq_register_cleanup_hdlr();
// Installs `handler` for SIGINT the same way. 0, or -1 (logged).
[[nodiscard]] int dkm_install_interrupt_handler(void (*handler)(int));
void ksq_cleanup_handler(int signum);
// Waits for the capture thread and meanwhile reads the kernel's count of
// dropped trace events of every device (`<debugfs>/block/<name>/dropped`,
// names separated by blanks), which vanishes when the capture ends. Returns
// the sum of the last values read. `end_now(ctx)`, polled as often, true
// ends the tracer as Ctrl+C would (SIGINT to this process's children).
U64 dkm_join_capture(pthread_t thread, const char* names, bool (*end_now)(void*), void* ctx);
// Waits the start delay of `minutes`. False when Ctrl+C cut the wait short.
[[nodiscard]] bool dkm_wait_start_delay(U32 minutes);

#endif
