// The conversion's helper threads (read-ahead, batch writing, profile sync)
// start the same way: with every signal blocked, so that signals stay with
// the thread that converts, and without throwing when no thread can be had.
//
// A helper thread is started with pthread_create, not std::thread: the
// program's global operator new yields none instead of throwing
// (infra/cli/Util/KsqMem.cc), and std::thread allocates the state of the
// thread it starts through it, so on a heap that refuses the request it
// would start a thread on no state at all; elsewhere (the tests and tools
// link the standard operator new) it throws std::bad_alloc, and a thread the
// system refuses throws std::system_error. Here nothing is allocated: the
// function and its argument live in the dkm_helper_thread the caller owns,
// and the only failure, a refused thread, is a result. Each caller then does
// the helper's work on its own thread.
#ifndef DKM_HELPER_THREAD_H
#define DKM_HELPER_THREAD_H

#include <pthread.h>

// Whether this conversion uses the writing and sync threads: in manual mode
// only. In automatic mode the conversion reads blkparse's pipe, far slower
// than the conversion, so they would buy nothing; and there Ctrl+C is caught
// and the run goes on, which qemu-user's i386 emulation (the 32-bit tests run
// under it) does not survive: after a caught signal the thread that caught it
// reads the thread pointer of the thread started last, and joining fails.
bool dkm_helpers_wanted();

// Test seam: creates the thread (pthread_create). Tests put in one that
// fails, as the system does when it has no thread to give (EAGAIN).
extern int (*dkm_helper_thread_create)(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                                       void* arg);

// One helper thread, owned by the object whose work it does; that object
// must outlive the thread (join it first). Used by the starting thread only.
class dkm_helper_thread {
public:
    dkm_helper_thread() = default;
    dkm_helper_thread(const dkm_helper_thread&) = delete;
    dkm_helper_thread& operator=(const dkm_helper_thread&) = delete;

    // Runs body(arg) on a new thread with every signal blocked. False when no
    // thread could be started (the system refused one): nothing runs then.
    [[nodiscard]] bool start(void (*body)(void*), void* arg);
    // Whether a thread was started and not yet joined.
    bool joinable() const { return started_; }
    // Waits for the thread to end.
    void join();

private:
    static void* run(void* self);

    void (*body_)(void*) = nullptr;
    void* arg_ = nullptr;
    pthread_t id_{};
    bool started_ = false;
};

#endif
