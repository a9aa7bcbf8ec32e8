// Helper threads of the conversion (see the header).
#include "dkm_helper_thread.h"

#include <signal.h>

#include <system_error>
#include <utility>

#include "dkm_conversion_state.h"

bool dkm_helpers_wanted() {
    return dkm_profiler_mode == DKM_PROFILER_MANUAL_MODE;
}

std::thread dkm_start_helper_thread(std::function<void()> body) {
    // The new thread inherits the mask in force when it is created.
    sigset_t all, old;
    sigfillset(&all);
    (void)pthread_sigmask(SIG_BLOCK, &all, &old);
    std::thread thread;
    try {
        thread = std::thread(std::move(body));
    } catch (const std::system_error&) {
    }
    (void)pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return thread;
}
