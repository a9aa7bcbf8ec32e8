// The real operating-system operations behind the command driver's seam.
#include "DkmSystem.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

static int run_command(const char* command) {
    return std::system(command);
}

static FILE* open_pipe(const char* command) {
    return popen(command, "r");
}

static int mount_debugfs(const char* target) {
    return mount("debugfs", target, "debugfs", 0, nullptr);
}

static int mount_tracefs(const char* target) {
    return mount("tracefs", target, "tracefs", 0, nullptr);
}

// Looks for "<source> <target> debugfs ..." in the kernel's mount table.
static bool debugfs_mounted(const char* target) {
    FILE* mounts = std::fopen("/proc/mounts", "r");
    if (!mounts) return false;
    char line[1024], where[512], type[64];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, mounts))
        found = std::sscanf(line, "%*s %511s %63s", where, type) == 2 && std::strcmp(where, target) == 0 &&
                std::strcmp(type, "debugfs") == 0;
    std::fclose(mounts);
    return found;
}

// Sleeps with SIGINT let through even when the caller holds it back, in one
// step with the start of the wait (ppoll): a Ctrl+C already pending ends it at
// once. Seconds left (rounded up) when a caught signal cut it short.
static unsigned sleep_seconds(unsigned seconds) {
    sigset_t during;
    (void)pthread_sigmask(SIG_SETMASK, nullptr, &during);
    sigdelset(&during, SIGINT);
    struct timespec start, wait = {static_cast<time_t>(seconds), 0}, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (ppoll(nullptr, 0, &wait, &during) == 0) return 0;
    clock_gettime(CLOCK_MONOTONIC, &end);
    time_t slept = end.tv_sec - start.tv_sec;
    return slept >= static_cast<time_t>(seconds) ? 0 : static_cast<unsigned>(seconds - slept);
}

static time_t now() {
    return time(nullptr);
}

const dkm_system_ops_t dkm_real_system = {
    run_command,
    open_pipe,
    mount_debugfs,
    debugfs_mounted,
    sleep_seconds,
    now,
    "/sys/kernel/debug",
    "/proc/partitions",
    mount_tracefs,
    "/sys/kernel/tracing",
    "/sys/kernel/security/lockdown",
    "/sys/class/block",
    "/proc/mounts",
};
dkm_system_ops_t dkm_system = dkm_real_system;
