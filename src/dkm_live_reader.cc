// The reading process of a live capture (see dkm_live_reader.h): per CPU a
// ring of pages in shared memory, filled by the reader and emptied by the
// conversion, one writer and one reader each, so plain atomics suffice.
#include "dkm_live_reader.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

namespace {

// Both processes use the atomics of the shared memory: they must be the
// processor's own, not a library's lock.
static_assert(std::atomic<U32>::is_always_lock_free && std::atomic<U64>::is_always_lock_free,
              "the rings need lock-free atomics");

// What the reader last learned of a CPU's buffer.
constexpr U32 kReadEmpty = 1;  // empty_at holds the time of its last empty read
constexpr U32 kFinal = 2;      // read empty after the capture's end: nothing more will come
constexpr U32 kFailed = 4;     // the buffer cannot be read

constexpr U64 kIdleNs = 50000000;      // a round that read every buffer empty waits this long
constexpr long kFullWaitNs = 1000000;  // a round that could read nothing for want of room

struct alignas(64) cpu_ring {
    std::atomic<U32> head;  // pages the conversion took
    std::atomic<U32> tail;  // pages the reader put
    std::atomic<U64> empty_at;
    std::atomic<U32> state;  // kReadEmpty, kFinal, kFailed
};

struct alignas(64) shared_state {
    std::atomic<U32> end_asked;  // the capture has ended: read every buffer empty, then stop
};

void pause_ns(long ns) {
    struct timespec wait = {0, ns};
    (void)nanosleep(&wait, nullptr);
}

}  // namespace

struct dkm_live_reader {
    const dkm_live_source_t* inner;
    void* map;
    size_t map_bytes;
    shared_state* shared;
    cpu_ring* rings;
    U32* lengths;  // per CPU and slot: the length of the page there
    unsigned char* pages;
    U32 slots;  // pages per CPU
    pid_t pid;
    bool reaped;  // waited for: its pid may be another process's now
    bool died;
    bool ended;  // end_capture was called
};

namespace {

U32 cpus_of(const dkm_live_reader* r) {
    return r->inner->cpus;
}

unsigned char* slot_page(const dkm_live_reader* r, U32 cpu, U32 count) {
    const size_t slot = static_cast<size_t>(cpu) * r->slots + count % r->slots;
    return r->pages + slot * r->inner->page_size;
}

U32& slot_length(const dkm_live_reader* r, U32 cpu, U32 count) {
    return r->lengths[static_cast<size_t>(cpu) * r->slots + count % r->slots];
}

// ---- The reader ----------------------------------------------------------------------------

// Reads CPU `cpu`'s buffer into its ring until the buffer is empty (true)
// or the ring is full (false); `*read` when a page came.
bool read_cpu(dkm_live_reader* r, U32 cpu, bool final, bool* read) {
    cpu_ring& q = r->rings[cpu];
    if (q.state.load(std::memory_order_relaxed) & kFailed) return true;
    for (;;) {
        const U32 tail = q.tail.load(std::memory_order_relaxed);
        if (tail - q.head.load(std::memory_order_acquire) == r->slots) return false;
        U64 empty_at = 0;
        const ssize_t n =
            r->inner->read_page(r->inner->ctx, cpu, slot_page(r, cpu, tail), r->inner->page_size, &empty_at);
        if (n > 0) {
            slot_length(r, cpu, tail) = static_cast<U32>(n);
            q.tail.store(tail + 1);  // sequentially consistent: see outer_read_page
            *read = true;
            continue;
        }
        // After the pages put before it, in the one order both processes see.
        if (n == 0) q.empty_at.store(empty_at);
        const U32 state = n < 0 ? kFailed | kFinal : kReadEmpty | (final ? kFinal : 0);
        q.state.store(state);
        return true;
    }
}

// The reader has no say in how the program ends: the signals the terminal
// sends the whole process group are the converting process's to handle, and
// the handlers it inherited (which remove files and the capture) are not its.
void leave_signals_to_the_parent() {
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0) continue;
        if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) (void)signal(sig, SIG_DFL);
    }
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTSTP}) (void)signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    (void)sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void reader_main(dkm_live_reader* r, pid_t parent) {
    // It dies with the converting process, however that ends.
    (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    leave_signals_to_the_parent();
    for (;;) {
        const bool final = r->shared->end_asked.load(std::memory_order_acquire) != 0;
        bool all_empty = true, read = false;
        for (U32 cpu = 0; cpu < cpus_of(r); ++cpu) all_empty = read_cpu(r, cpu, final, &read) && all_empty;
        if (final && all_empty) _exit(0);
        // Between rounds the buffers fill: reading them then takes whole
        // pages and leaves the workload's CPUs alone.
        if (all_empty)
            r->inner->idle(r->inner->ctx, kIdleNs);
        else if (!read)
            pause_ns(kFullWaitNs);
    }
}

// ---- The conversion's side -----------------------------------------------------------------

bool reader_gone(dkm_live_reader* r) {
    if (r->reaped) return true;
    int status = 0;
    if (waitpid(r->pid, &status, WNOHANG) != r->pid) return false;
    r->reaped = true;
    r->died = !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return true;
}

ssize_t take_page(dkm_live_reader* r, U32 cpu, U32 head, void* buf, size_t room) {
    const U32 length = slot_length(r, cpu, head);
    const size_t n = length < room ? length : room;
    std::memcpy(buf, slot_page(r, cpu, head), n);
    r->rings[cpu].head.store(head + 1, std::memory_order_release);
    return static_cast<ssize_t>(n);
}

ssize_t outer_read_page(void* ctx, U32 cpu, void* buf, size_t room, U64* empty_at) {
    auto* r = static_cast<dkm_live_reader*>(ctx);
    if (cpu >= cpus_of(r)) return -1;
    cpu_ring& q = r->rings[cpu];
    for (;;) {
        // The state and its time first, the tail after them: an empty ring
        // then means every page the reader put before the empty read that
        // time stands for has been taken. That takes one order of these
        // loads and the reader's stores for both processes (sequentially
        // consistent): with weaker orders a load of the time could be moved
        // after the load of the tail, or its store before that of the tail,
        // and a buffer would count as read empty up to a time while pages
        // older than that were still in the ring.
        const U32 state = q.state.load();
        const U64 at = q.empty_at.load();
        const U32 head = q.head.load(std::memory_order_relaxed);
        if (q.tail.load() != head) return take_page(r, cpu, head, buf, room);
        if (state & kFailed) return -1;
        if (!r->ended || (state & kFinal)) {
            *empty_at = state & kReadEmpty ? at : 0;
            return 0;
        }
        // The capture has ended: this buffer is empty once the reader says so.
        if (reader_gone(r)) {
            // What it did before it ended counts: its last pages, its last word.
            const U32 last = q.state.load();
            if (q.tail.load() != head || (last & (kFinal | kFailed))) continue;
            r->died = true;
            return -1;
        }
        pause_ns(kFullWaitNs);
    }
}

U64 outer_end_capture(void* ctx) {
    auto* r = static_cast<dkm_live_reader*>(ctx);
    const U64 lost = r->inner->end_capture(r->inner->ctx);
    r->ended = true;
    r->shared->end_asked.store(1, std::memory_order_release);
    return lost;
}

// A capture whose reader is gone cannot go on: it ends with what was read.
bool outer_should_end(void* ctx) {
    auto* r = static_cast<dkm_live_reader*>(ctx);
    if (reader_gone(r)) {
        r->died = true;
        return true;
    }
    return r->inner->should_end(r->inner->ctx);
}

void outer_idle(void* ctx, U64 ns) {
    const auto* r = static_cast<const dkm_live_reader*>(ctx);
    r->inner->idle(r->inner->ctx, ns);
}

size_t round_up(size_t n, size_t to) {
    return (n + to - 1) / to * to;
}

// Lays out the shared memory: the flag, the rings, the lengths, the pages.
bool map_shared(dkm_live_reader* r, size_t bytes) {
    const size_t cpus = cpus_of(r), page = r->inner->page_size;
    size_t slots = bytes / cpus / page;
    if (slots < DKM_LIVE_READER_MIN_PAGES) slots = DKM_LIVE_READER_MIN_PAGES;
    if (slots > (1u << 30)) slots = 1u << 30;
    r->slots = static_cast<U32>(slots);
    const size_t rings_at = sizeof(shared_state);
    const size_t lengths_at = rings_at + cpus * sizeof(cpu_ring);
    const size_t pages_at = round_up(lengths_at + cpus * slots * sizeof(U32), page);
    r->map_bytes = pages_at + cpus * slots * page;
    r->map = mmap(nullptr, r->map_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (r->map == MAP_FAILED) return false;
    auto* base = static_cast<unsigned char*>(r->map);
    r->shared = new (base) shared_state();
    r->rings = reinterpret_cast<cpu_ring*>(base + rings_at);
    for (size_t cpu = 0; cpu < cpus; ++cpu) new (r->rings + cpu) cpu_ring();
    r->lengths = reinterpret_cast<U32*>(base + lengths_at);
    r->pages = base + pages_at;
    return true;
}

}  // namespace

dkm_live_reader_t* dkm_live_reader_start(const dkm_live_source_t* inner, size_t bytes,
                                         dkm_live_source_t* outer) {
    if (inner->cpus == 0 || inner->page_size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    auto* r = static_cast<dkm_live_reader*>(std::calloc(1, sizeof(dkm_live_reader)));
    if (!r) return nullptr;
    r->inner = inner;
    r->map = MAP_FAILED;
    if (!map_shared(r, bytes)) {
        std::free(r);
        return nullptr;
    }
    const pid_t parent = getpid();
    r->pid = fork();
    if (r->pid < 0) {
        const int saved = errno;
        (void)munmap(r->map, r->map_bytes);
        std::free(r);
        errno = saved;
        return nullptr;
    }
    if (r->pid == 0) reader_main(r, parent);
    *outer = *inner;
    outer->read_page = outer_read_page;
    outer->should_end = outer_should_end;
    outer->end_capture = outer_end_capture;
    outer->idle = outer_idle;
    outer->ctx = r;
    return r;
}

pid_t dkm_live_reader_pid(const dkm_live_reader_t* r) {
    return r->pid;
}

bool dkm_live_reader_died(const dkm_live_reader_t* r) {
    return r->died;
}

void dkm_live_reader_end(dkm_live_reader_t* r) {
    if (!r) return;
    if (!r->reaped) {
        // Done or not, it goes now; a reader that exited is only waited for.
        (void)kill(r->pid, SIGKILL);
        while (waitpid(r->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    (void)munmap(r->map, r->map_bytes);
    std::free(r);
}
