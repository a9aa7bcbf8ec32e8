// The profile's background sync (see the header). The thread only calls the
// sync on the descriptor; it touches no other state, starts with every
// signal blocked and is joined before the descriptor is closed.
#include "dkm_profile_sync.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>

#include "dkm_helper_thread.h"

int (*dkm_profile_datasync)(int fd) = fdatasync;
size_t dkm_profile_sync_every = DKM_PROFILE_SYNC_BYTES;

namespace {

struct background_sync {
    int fd = -1;
    size_t unsynced = 0;  // bytes written since the last request (writing side only)
    dkm_helper_thread thread;
    std::mutex lock;
    std::condition_variable cv;
    unsigned long long asked = 0;  // guarded by lock
    unsigned long long done = 0;   // guarded by lock
    bool stop = false;             // guarded by lock
    int error = 0;                 // the first failure (guarded by lock)

    void run() {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            cv.wait(hold, [&] { return stop || asked > done; });
            if (stop) return;  // the sync at the end does what is left
            const unsigned long long now = asked;
            hold.unlock();
            const int err = dkm_profile_datasync(fd) == 0 ? 0 : errno;
            hold.lock();
            if (err != 0 && error == 0) error = err;
            done = now;
        }
    }
};

// The sync of the profile being written. Set and cleared by the line loop,
// which creates and completes (or abandons) the profile; read by whichever
// thread appends to it: the line loop, or the writing thread
// (src/dkm_batch_writer.cc) while the line loop runs. The writing thread is
// started after the profile is created and joined (dkm_batch_loop_stop)
// before the profile is completed or abandoned, so the object stays alive
// and the pointer unchanged for as long as that thread may read it. The
// pointer is atomic so that reading it on either thread is defined on its
// own, not only through the order of those calls in three files.
std::atomic<background_sync*> active{nullptr};

// Syncs asked of the last background sync stopped, 0 from a start on (main
// only: set at the stop, after the writing thread's join).
unsigned long long last_asked = 0;

}  // namespace

bool dkm_profile_sync_start(int fd) {
    (void)dkm_profile_sync_stop();
    last_asked = 0;
    background_sync* s = new (std::nothrow) background_sync;
    if (s == nullptr) return false;
    s->fd = fd;
    if (!s->thread.start([](void* self) { static_cast<background_sync*>(self)->run(); }, s)) {
        delete s;
        return false;
    }
    active.store(s, std::memory_order_release);
    return true;
}

bool dkm_profile_sync_wrote(size_t len) {
    background_sync* s = active.load(std::memory_order_acquire);
    if (s == nullptr) return false;
    s->unsynced += len;
    if (s->unsynced < dkm_profile_sync_every) return true;
    s->unsynced = 0;
    {
        std::lock_guard<std::mutex> hold(s->lock);
        ++s->asked;
    }
    s->cv.notify_one();
    return true;
}

int dkm_profile_sync_stop() {
    background_sync* s = active.exchange(nullptr, std::memory_order_acq_rel);
    if (s == nullptr) return 0;
    {
        std::lock_guard<std::mutex> hold(s->lock);
        s->stop = true;
    }
    s->cv.notify_one();
    s->thread.join();
    last_asked = s->asked;
    const int error = s->error;
    delete s;
    return error;
}

unsigned long long dkm_profile_sync_asked() {
    return last_asked;
}
