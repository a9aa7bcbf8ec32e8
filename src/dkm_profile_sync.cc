// The profile's background sync (see the header). The thread only calls the
// sync on the descriptor; it touches no other state, starts with every
// signal blocked and is joined before the descriptor is closed.
#include "dkm_profile_sync.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "dkm_helper_thread.h"

int (*dkm_profile_datasync)(int fd) = fdatasync;

namespace {

// A sync is asked for every this many bytes written.
constexpr size_t kSyncBytes = static_cast<size_t>(2) << 20;

struct background_sync {
    int fd = -1;
    size_t unsynced = 0;  // bytes written since the last request (writing side only)
    std::thread thread;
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

background_sync* active = nullptr;

}  // namespace

bool dkm_profile_sync_start(int fd) {
    (void)dkm_profile_sync_stop();
    background_sync* s = new (std::nothrow) background_sync;
    if (s == nullptr) return false;
    s->fd = fd;
    s->thread = dkm_start_helper_thread([s] { s->run(); });
    if (!s->thread.joinable()) {
        delete s;
        return false;
    }
    active = s;
    return true;
}

bool dkm_profile_sync_wrote(size_t len) {
    background_sync* s = active;
    if (s == nullptr) return false;
    s->unsynced += len;
    if (s->unsynced < kSyncBytes) return true;
    s->unsynced = 0;
    {
        std::lock_guard<std::mutex> hold(s->lock);
        ++s->asked;
    }
    s->cv.notify_one();
    return true;
}

int dkm_profile_sync_stop() {
    background_sync* s = active;
    if (s == nullptr) return 0;
    active = nullptr;
    {
        std::lock_guard<std::mutex> hold(s->lock);
        s->stop = true;
    }
    s->cv.notify_one();
    s->thread.join();
    const int error = s->error;
    delete s;
    return error;
}
