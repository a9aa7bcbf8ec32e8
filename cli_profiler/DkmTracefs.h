// The capture through the kernel's block trace events: a private tracefs
// instance of this run (`instances/<program>.<pid>`), its block events
// enabled and filtered to the listed devices, its per-CPU raw buffers read
// by the live conversion. Works where kernel lockdown (integrity) keeps
// blktrace from reading debugfs; touches neither the global tracer nor
// anyone else's instance.
//
// Whatever ends the run, the instance goes (which disables its events) and
// a tracefs mount made by this run is unmounted: at the session's end, or
// from the handler of a signal that ends the program. An instance left by a
// run that was killed outright is removed by the next run.
#ifndef DKM_TRACEFS_H
#define DKM_TRACEFS_H

#include <signal.h>

#include <string>
#include <vector>

#include "dkm_live_capture.h"
#include "ksq_types.h"

// Environment variable: the per-CPU trace buffer in KiB (1 to 32768),
// instead of 4096 + 1024 per listed device.
#define DKM_TRACE_BUFFER_KB_ENV "ZELVO_TRACE_BUFFER_KB"

// CLOCK_MONOTONIC in ns: the trace clock ("mono") the capture's events carry.
U64 dkm_monotonic_ns();

// The kernel's lockdown mode as /sys/kernel/security/lockdown names it
// ("none", "integrity", "confidentiality"), or "" when it cannot be read.
std::string dkm_lockdown_mode();

// The device number the kernel gives the block device at path (major << 20 |
// minor), or 0 when path is no block device.
U32 dkm_kernel_device_number(const std::string& path);

// A listed device as the capture sees it: its own number, and where its
// events come from (for a partition: its disk, within its sectors).
typedef struct dkm_tracefs_device {
    U32 number;
    dkm_live_range_t range;
} dkm_tracefs_device_t;
// The device at path; false when it is no block device.
[[nodiscard]] bool dkm_tracefs_device_of(const std::string& path, dkm_tracefs_device_t* device);

// Where the block device `name` lies, as sysfs (`<sysfs_block>/<name>`)
// tells: on which disk and, for a partition, at which sectors of it.
typedef struct dkm_block_place {
    U32 disk;        // the disk's device number: a whole disk's own, a partition's disk's
    bool partition;  // a partition of `disk`
    U64 start, end;  // a partition's sectors [start, end) of its disk; 0 for a whole disk
} dkm_block_place_t;
// False when sysfs does not describe the device (then `partition` still
// tells whether sysfs names it a partition).
[[nodiscard]] bool dkm_block_place_of(const std::string& name, dkm_block_place_t* place);

// Who else traces the device `name` (number `device`), for the operator:
// the kernel's block tracer on it (`/sys/class/block/<name>/trace/enable`),
// or another live run of this program with an instance that filters on it
// ("another run of this program (pid N)"); "" when nobody does.
std::string dkm_tracefs_device_user(const std::string& name, U32 device);

// What a signal handler needs to undo a session, in fixed storage: it may
// neither allocate nor read a std::string being changed. Each text or
// descriptor is complete before the count or flag that admits it is set.
#define DKM_TRACEFS_MAX_CPUS 1024
typedef struct dkm_tracefs_undo {
    char instance[1024] = {};  // the instance folder
    char mount[1024] = {};     // the tracefs mount this run made
    int fds[DKM_TRACEFS_MAX_CPUS] = {};
    volatile sig_atomic_t fd_count = 0;  // fds[0..fd_count) are to be closed
    volatile sig_atomic_t instance_live = 0;
    volatile sig_atomic_t mounted = 0;
    // The guard: a child process that undoes the session when this process
    // dies without doing so (kill -9). It waits on a pipe whose write end is
    // `guard_fd`: one byte says the session was undone, the end of the pipe
    // without it that it was not.
    volatile sig_atomic_t guard_fd = -1;
    volatile sig_atomic_t guard_pid = 0;
    // The process that reads the buffers (dkm_live_reader), while it runs:
    // it holds them open, so it goes before the instance can.
    volatile sig_atomic_t reader_pid = 0;
} dkm_tracefs_undo_t;

// One capture session. A fresh object is an idle session; the signal
// handler reaches a started one until it ends (one session at a time).
typedef struct dkm_tracefs_session {
    std::string root;                      // tracefs mount used
    bool mounted_by_us = false;            // root was mounted by this run
    std::string instance;                  // the instance folder; empty: none
    std::vector<int> fds;                  // per CPU: trace_pipe_raw, non-blocking (-1: none)
    std::vector<U32> device_numbers;       // per listed device
    std::vector<dkm_live_range_t> ranges;  // per listed device
    dkm_trace_formats_t formats = {};      // as this kernel publishes them
    U64 lost = 0;                          // kernel-side losses, counted when the recording stopped
    bool (*should_end)(void*) = nullptr;   // the live source's end test, and its argument
    void* should_end_ctx = nullptr;
    dkm_tracefs_undo_t undo;
} dkm_tracefs_session_t;

// Mounts tracefs where needed, removes stale instances of dead runs, creates
// this run's instance and starts recording the block events of the devices.
// True, or false after one line on standard output saying why (nothing is
// left behind).
[[nodiscard]] bool dkm_tracefs_start(dkm_tracefs_session_t* s,
                                     const std::vector<dkm_tracefs_device_t>& devices);
// Stops recording; the buffers keep what was recorded. Kernel-side losses
// (overruns and dropped events of every CPU) so far.
U64 dkm_tracefs_stop(dkm_tracefs_session_t* s);
// Removes the instance and unmounts what this run mounted; the session is
// idle again.
void dkm_tracefs_end(dkm_tracefs_session_t* s);
// The same for the started session, from a signal handler: only
// async-signal-safe calls.
void dkm_tracefs_end_on_signal();

// The process reading the session's buffers (0: none), which a signal
// handler that ends the session ends first.
void dkm_tracefs_read_by(dkm_tracefs_session_t* s, pid_t reader);

// The live source reading the session's buffers. `should_end` and `ctx` tell
// when the capture ends; the source stops the recording then.
void dkm_tracefs_source(dkm_tracefs_session_t* s, dkm_live_source_t* source, bool (*should_end)(void*),
                        void* ctx);

#endif
