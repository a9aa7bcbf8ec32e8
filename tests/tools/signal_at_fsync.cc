// Preloaded into the profiler by tests (LD_PRELOAD) to interrupt it at one
// exact moment: the profile writer syncs a profile to the disk once, right
// before the profile takes its name. With DKM_SIGNAL_AT_FSYNC=<signal
// number> in the environment, the first fsync() sends that signal to the
// caller's whole process group, as Ctrl+C at a terminal does, and then syncs.
// Only for programs that lead a process group of their own (dkmtest::Child).
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

extern "C" int fsync(int fd) {
    static bool sent = false;
    const char* signal_number = std::getenv("DKM_SIGNAL_AT_FSYNC");
    if (signal_number && !sent) {
        sent = true;
        (void)kill(0, std::atoi(signal_number));
    }
    using fsync_t = int (*)(int);
    static fsync_t next = reinterpret_cast<fsync_t>(dlsym(RTLD_NEXT, "fsync"));
    return next ? next(fd) : -1;
}
