// Blocks of a trace stream, read ahead by a second thread for a regular file.
// The blocks form a ring: block k lives in slot k % kSlots. The reader fills
// blocks in order while their slots are free; the line loop takes them in
// order and gives each back when it takes the next one, once it has copied
// the unfinished line out of it.
#include "dkm_read_ahead.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "dkm_helper_thread.h"

size_t dkm_read_ahead_read_size = DKM_READ_AHEAD_BLOCK;

namespace {

// One slot with the line loop, up to seven read ahead. The reader is woken
// when the line loop reaches the last block read, and refills every free
// slot: with three slots a run of the bench trace woke it about 900 times
// and took 7 % longer than with eight (a wake-up of an idle CPU is slow on
// a virtual machine); eight slots are 0.4 MB more memory.
constexpr size_t kSlots = 8;
constexpr size_t kSlotBytes = DKM_READ_AHEAD_CARRY + DKM_READ_AHEAD_BLOCK + DKM_READ_AHEAD_PAD;

// One read into a block: the byte count, 0 at the end of the stream or on a
// failed read (which, as for fgets, ends the stream too).
size_t read_block(int fd, char* data) {
    // The whole block unless a test asks for less (0 counts as the whole block).
    const size_t want =
        dkm_read_ahead_read_size - 1 < DKM_READ_AHEAD_BLOCK ? dkm_read_ahead_read_size : DKM_READ_AHEAD_BLOCK;
    for (;;) {
        ssize_t n = read(fd, data, want);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return 0;
    }
}

bool regular_file(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

struct dkm_read_ahead {
    int fd = -1;
    char* memory = nullptr;        // kSlots slots of kSlotBytes
    size_t got[kSlots] = {};       // bytes read into each slot's block
    unsigned long long taken = 0;  // blocks handed to the line loop
    bool ended = false;            // the end of the stream was handed out

    dkm_helper_thread reader;  // not joinable when blocks are read on demand
    std::mutex lock;
    std::condition_variable filled_cv, free_cv;
    unsigned long long filled = 0;  // blocks read (guarded by lock)
    unsigned long long freed = 0;   // blocks given back (guarded by lock)
    bool stop = false;              // the line loop is done (guarded by lock)

    char* data(unsigned long long block) const {
        return memory + (block % kSlots) * kSlotBytes + DKM_READ_AHEAD_CARRY;
    }

    void read_ahead() {
        for (unsigned long long k = 0;; ++k) {
            {
                std::unique_lock<std::mutex> hold(lock);
                free_cv.wait(hold, [&] { return stop || k < freed + kSlots; });
                if (stop) return;
            }
            const size_t n = read_block(fd, data(k));
            {
                std::lock_guard<std::mutex> hold(lock);
                got[k % kSlots] = n;
                filled = k + 1;
            }
            filled_cv.notify_one();
            if (n == 0) return;
        }
    }

    // Block `taken`, once it is read: its byte count.
    size_t take() {
        if (!reader.joinable()) return read_block(fd, data(taken));
        std::unique_lock<std::mutex> hold(lock);
        filled_cv.wait(hold, [&] { return filled > taken; });
        return got[taken % kSlots];
    }

    // The blocks before block `taken` may be overwritten. The reader is woken
    // only when no block beyond `taken` is ready: it then fills every free
    // slot in one go, while the line loop works through block `taken`. A
    // wake-up per block cost the line loop more than the rest of the hand-off.
    void give_back() {
        if (!reader.joinable()) return;
        bool last_ready;
        {
            std::lock_guard<std::mutex> hold(lock);
            freed = taken;
            last_ready = filled <= taken + 1;
        }
        if (last_ready) free_cv.notify_one();
    }
};

dkm_read_ahead* dkm_read_ahead_start(int fd) {
    dkm_read_ahead* ra = new (std::nothrow) dkm_read_ahead;
    if (ra == nullptr) return nullptr;
    ra->fd = fd;
    ra->memory = static_cast<char*>(std::calloc(kSlots, kSlotBytes));
    if (ra->memory == nullptr) {
        delete ra;
        return nullptr;
    }
    if (!regular_file(fd)) return ra;
    // Without a thread, blocks are simply read on demand.
    (void)ra->reader.start([](void* self) { static_cast<dkm_read_ahead*>(self)->read_ahead(); }, ra);
    return ra;
}

dkm_read_block_t dkm_read_ahead_next(dkm_read_ahead* ra, const char* carry, size_t carry_size) {
    if (carry_size > DKM_READ_AHEAD_CARRY) carry_size = DKM_READ_AHEAD_CARRY;  // never so: see the header
    const size_t n = ra->ended ? 0 : ra->take();
    char* data = ra->data(ra->taken);
    // The carried bytes leave the block before only now, so that block is
    // given back after the copy.
    if (carry_size > 0) std::memmove(data - carry_size, carry, carry_size);
    if (!ra->ended) ra->give_back();
    ++ra->taken;
    if (n == 0) ra->ended = true;
    return dkm_read_block_t{data - carry_size, carry_size + n, n == 0};
}

void dkm_read_ahead_stop(dkm_read_ahead* ra) {
    if (ra == nullptr) return;
    if (ra->reader.joinable()) {
        {
            std::lock_guard<std::mutex> hold(ra->lock);
            ra->stop = true;
        }
        ra->free_cv.notify_one();
        ra->reader.join();
    }
    std::free(ra->memory);
    delete ra;
}

bool dkm_read_ahead_threaded(const dkm_read_ahead* ra) {
    return ra->reader.joinable();
}
