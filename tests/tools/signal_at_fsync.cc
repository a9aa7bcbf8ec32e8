// Preloaded into the profiler by tests (LD_PRELOAD) to interrupt it at one
// exact moment: the profile writer syncs a profile to the disk once, right
// before the profile takes its name. With DKM_SIGNAL_AT_FSYNC=<signal
// number> in the environment, the first fsync() sends that signal to the
// caller's whole process group, as Ctrl+C at a terminal does, and then syncs.
// Only the program started with it is affected: both variables are taken
// out of the environment at load, so the commands it runs do not inherit
// them. Only for programs that lead a process group of their own
// (dkmtest::Child).
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace {

int gSignal = 0;  // 0: none (left to send)

__attribute__((constructor)) void takeSettings() {
    const char* signal_number = std::getenv("DKM_SIGNAL_AT_FSYNC");
    gSignal = signal_number ? std::atoi(signal_number) : 0;
    (void)unsetenv("DKM_SIGNAL_AT_FSYNC");
    (void)unsetenv("LD_PRELOAD");
}

}  // namespace

extern "C" int fsync(int fd) {
    if (gSignal != 0) {
        const int signum = gSignal;
        gSignal = 0;
        (void)kill(0, signum);
    }
    using fsync_t = int (*)(int);
    static fsync_t next = reinterpret_cast<fsync_t>(dlsym(RTLD_NEXT, "fsync"));
    return next ? next(fd) : -1;
}
