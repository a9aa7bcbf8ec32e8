// The outside world as the command driver sees it: the shell, the debug file
// system and tracefs mounts, the clock and sleeping. Tests replace single entries; the
// program always uses the real ones.
#ifndef DKM_SYSTEM_H
#define DKM_SYSTEM_H

#include <cstdio>
#include <ctime>

typedef struct dkm_system_ops {
    int (*run_command)(const char* command);      // system(): wait status
    FILE* (*open_pipe)(const char* command);      // popen(command, "r")
    int (*mount_debugfs)(const char* target);     // 0, or -1 with errno set
    bool (*debugfs_mounted)(const char* target);  // a debugfs is mounted on target
    unsigned (*sleep_seconds)(
        unsigned seconds);  // seconds left when a signal cut it short; SIGINT always let through
    time_t (*now)();
    const char* debugfs_root;                  // "/sys/kernel/debug"
    const char* partitions;                    // "/proc/partitions" of this host
    int (*mount_tracefs)(const char* target);  // 0, or -1 with errno set
    const char* tracefs_root;  // "/sys/kernel/tracing": where tracefs is mounted when it is not yet
    const char* lockdown;      // "/sys/kernel/security/lockdown"
    const char* sysfs_block;   // "/sys/class/block"
    const char* mounts;        // "/proc/mounts": where a mounted tracefs is looked for
} dkm_system_ops_t;

extern dkm_system_ops_t dkm_system;
// The real operations, for tests that replace a few entries and restore all.
extern const dkm_system_ops_t dkm_real_system;

#endif
