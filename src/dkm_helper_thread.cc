// Helper threads of the conversion (see the header).
#include "dkm_helper_thread.h"

#include <signal.h>

#include "dkm_conversion_state.h"

int (*dkm_helper_thread_create)(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                                void* arg) = pthread_create;

bool dkm_helpers_wanted() {
    return dkm_profiler_mode == DKM_PROFILER_MANUAL_MODE;
}

bool dkm_helper_thread::start(void (*body)(void*), void* arg) {
    if (started_) return false;
    // Read by the new thread: its creation orders these stores before its start.
    body_ = body;
    arg_ = arg;
    // The new thread inherits the mask in force when it is created.
    sigset_t all, old;
    sigfillset(&all);
    (void)pthread_sigmask(SIG_BLOCK, &all, &old);
    started_ = dkm_helper_thread_create(&id_, nullptr, run, this) == 0;
    (void)pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return started_;
}

void dkm_helper_thread::join() {
    if (!started_) return;
    (void)pthread_join(id_, nullptr);
    started_ = false;
}

void* dkm_helper_thread::run(void* self) {
    const dkm_helper_thread* t = static_cast<const dkm_helper_thread*>(self);
    t->body_(t->arg_);
    return nullptr;
}
