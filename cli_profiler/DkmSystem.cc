// The real operating-system operations behind the command driver's seam.
#include "DkmSystem.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// system() as the C library runs it (SIGINT and SIGQUIT ignored and SIGCHLD
// held back while the command runs; the command's wait status, -1 when it
// could not be started), and one thing more: the command (the shell, and
// the tracer the shell becomes through "exec") gets SIGINT, the tracer's
// Ctrl+C, when this process dies however it dies, so that no capture
// outlives the run that started it, not even after kill -9.
static int run_command(const char* command) {
    struct sigaction ignore, old_int, old_quit;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigset_t child_ended, old_mask;
    sigemptyset(&child_ended);
    sigaddset(&child_ended, SIGCHLD);
    (void)sigaction(SIGINT, &ignore, &old_int);
    (void)sigaction(SIGQUIT, &ignore, &old_quit);
    (void)pthread_sigmask(SIG_BLOCK, &child_ended, &old_mask);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        (void)sigaction(SIGINT, &old_int, nullptr);
        (void)sigaction(SIGQUIT, &old_quit, nullptr);
        (void)pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
        (void)prctl(PR_SET_PDEATHSIG, SIGINT);
        if (getppid() != parent) _exit(127);  // this process died before the line above
        execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = -1;
    while (pid > 0 && waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    (void)sigaction(SIGINT, &old_int, nullptr);
    (void)sigaction(SIGQUIT, &old_quit, nullptr);
    (void)pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return status;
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
