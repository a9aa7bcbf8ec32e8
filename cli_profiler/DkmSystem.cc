// The real operating-system operations behind the command driver's seam.
#include "DkmSystem.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

static int run_command(const char* command) { return std::system(command); }

static FILE* open_pipe(const char* command) { return popen(command, "r"); }

static int mount_debugfs(const char* target) { return mount("debugfs", target, "debugfs", 0, nullptr); }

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

static unsigned sleep_seconds(unsigned seconds) { return sleep(seconds); }

static time_t now() { return time(nullptr); }

const dkm_system_ops_t dkm_real_system = {
    run_command, open_pipe, mount_debugfs, debugfs_mounted, sleep_seconds, now, "/sys/kernel/debug", "/proc/partitions",
};
dkm_system_ops_t dkm_system = dkm_real_system;
