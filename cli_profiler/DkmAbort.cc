// Handlers of the signals that end the program (see DkmAbort.h).
#include "DkmAbort.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "DkmTracefs.h"
#include "dkm_profiler_writer.h"
#include "ksq_trace.h"

namespace {

// The line a terminating signal leaves on standard output (write: the
// handler may not use stdio).
void say_ended(int signum) {
    static const char kTerm[] =
        "\nEnded by SIGTERM: the run stops here (a profile not complete by now is not kept)\n";
    static const char kHup[] =
        "\nEnded by SIGHUP: the run stops here (a profile not complete by now is not kept)\n";
    if (signum == SIGTERM) (void)!write(STDOUT_FILENO, kTerm, sizeof kTerm - 1);
    if (signum == SIGHUP) (void)!write(STDOUT_FILENO, kHup, sizeof kHup - 1);
}

}  // namespace

void dkm_abort_handler(int signum) {
    const int saved = errno;
    dkm_writer_remove_partial_on_signal();
    dkm_tracefs_end_on_signal();
    say_ended(signum);
    ksq_trace_write_out_on_signal();  // what was logged until now reaches the file
    errno = saved;
    // SA_RESETHAND has restored the default action and the signal stays
    // blocked while the handler runs: it ends the program once this returns.
    (void)raise(signum);
}

int dkm_register_abort_hdlrs(bool interrupt) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = dkm_abort_handler;
    sigemptyset(&action.sa_mask);  // one ending signal at a time
    for (int other : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESETHAND;
    int result = 0;
    for (int signum : {SIGTERM, SIGHUP, SIGINT}) {
        if (signum == SIGINT && !interrupt) continue;
        if (sigaction(signum, &action, nullptr) != 0) {
            ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_FAILURE, "Cannot install the handler of signal %d\n",
                          signum);
            result = -1;
        }
    }
    return result;
}
