// Record batches written by a second thread (see the header for what stays
// as if the line loop wrote them itself). The batches form a ring of slots
// (32; fewer in tests): batch k lives in slot k % ring. The line loop
// fills batches in order, the thread writes them in order, and the line loop
// takes each result in order before the slot is filled again.
#include "dkm_batch_writer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "dkm_conversion_state.h"
#include "dkm_err.h"
#include "dkm_helper_thread.h"
#include "dkm_profiler_writer.h"
#include "dkm_record_list.h"
#include "dkm_trace_account.h"
#include "ksq_trace.h"

bool dkm_batch_writer_lazy = false;
unsigned dkm_batch_writer_ring_slots = DKM_BATCH_WRITER_SLOTS;

namespace {

constexpr unsigned long long kSlots = DKM_BATCH_WRITER_SLOTS;
// Batches never wait longer than this for the thread, when the trace comes
// slowly (a slow file system).
constexpr std::chrono::milliseconds kPatience{50};

struct slot {
    dkm_io_record_t records[DKM_MAX_RECORDS];
    dkm_io_record_t* list[DKM_MAX_RECORDS];  // the writer takes references
    U32 count;
    long long position;  // for the progress line; negative: none
    bool ok;             // written (set by the thread)
    int error;           // errno of the failed write (set by the thread)
    void* account;       // the account when the batch was handed over
};

}  // namespace

struct dkm_batch_writer {
    slot* slots = nullptr;             // kSlots
    unsigned long long ring = kSlots;  // slots in use (dkm_batch_writer_ring_slots)
    // The thread is woken when this many batches wait (half the ring), and
    // then writes all that wait: a wake-up costs the line loop more than
    // handing over a batch.
    unsigned long long wake_at = kSlots / 2;
    char* accounts = nullptr;
    unsigned long long shown = 0;  // results taken by the line loop (line loop only)
    bool failure_seen = false;     // a result taken was a failure (line loop only)
    bool showing = false;          // take_results is showing progress (line loop only)

    // The counters pass the slots between the threads; the lock and the
    // condition variables serve only to sleep and wake.
    dkm_helper_thread thread;
    std::atomic<unsigned long long> handed{0};   // batches handed over (by the line loop)
    std::atomic<unsigned long long> written{0};  // batches done, written or not (by the thread)
    std::atomic<unsigned long long> wanted{0};  // the line loop sleeps until so many are done; 0: it does not
    std::atomic<bool> idle{false};              // the thread sleeps, or is about to
    std::atomic<bool> stop{false};              // nothing more will be handed over
    std::mutex lock;
    std::condition_variable work_cv, done_cv;

    slot& at(unsigned long long batch) const { return slots[batch % ring]; }

    bool work_waits() const {
        return stop || wanted > written || (!dkm_batch_writer_lazy && handed - written >= wake_at);
    }

    // Whether the thread writes what is handed over now: a lazy thread only
    // once the line loop waits for it, or at the end (then all that waits).
    bool may_write() const { return !dkm_batch_writer_lazy || stop || wanted > written; }

    // The thread: writes the batches as they come; after a failed one, none.
    void run() {
        bool failed = false;
        for (;;) {
            const bool hold_back = !may_write();
            for (unsigned long long done = written; !hold_back && done < handed;) {
                slot& s = at(done);
                s.ok = !failed && dkm_writer_put_record_list(s.list, s.count, &s.error);
                failed = !s.ok;
                written = ++done;
                const unsigned long long want = wanted;
                if (want != 0 && done >= want) {
                    std::lock_guard<std::mutex> hold(lock);
                    done_cv.notify_one();
                }
            }
            if (stop) {
                if (written == handed) return;
                continue;
            }
            std::unique_lock<std::mutex> hold(lock);
            idle = true;
            if (dkm_batch_writer_lazy)
                work_cv.wait(hold, [&] { return work_waits(); });
            else
                (void)work_cv.wait_for(hold, kPatience, [&] { return work_waits(); });
            idle = false;
        }
    }

    // Takes the results of the batches written so far: shows their progress,
    // or notes the first failure.
    void take_results() {
        const unsigned long long done = written;
        showing = true;
        for (; shown < done && !failure_seen; ++shown) {
            const slot& s = at(shown);
            if (!s.ok) {
                failure_seen = true;
                break;  // shown stays at the failed batch
            }
            if (s.position >= 0) calc_progress_at(s.position, dkm_trace_file_end);
        }
        showing = false;
    }

    // Waits until the thread has written `batches` batches.
    void wait_written(unsigned long long batches) {
        if (written >= batches) return;
        std::unique_lock<std::mutex> hold(lock);
        wanted = batches;
        work_cv.notify_one();
        done_cv.wait(hold, [&] { return written >= batches; });
        wanted = 0;
    }

    void hand_one() {
        ++handed;
        if (handed - written >= wake_at && idle) {
            std::lock_guard<std::mutex> hold(lock);
            work_cv.notify_one();
        }
    }

    void end() {
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
        }
        work_cv.notify_one();
        thread.join();
    }
};

namespace {

// The writer of the running line loop, and its thread: only that thread
// looks at `active`.
dkm_batch_writer* active = nullptr;
std::atomic<std::thread::id> active_owner{};

bool gate() {
    return dkm_batch_writer_may_show();
}

// Ends the thread once it has written what was handed over, and the gate.
void halt(dkm_batch_writer* w) {
    if (active == w) {
        ksq_trace_set_gate(nullptr);
        active_owner = std::thread::id();
        active = nullptr;
    }
    if (w->thread.joinable()) w->end();
}

void release(dkm_batch_writer* w) {
    std::free(w->slots);
    std::free(w->accounts);
    delete w;
}

}  // namespace

dkm_batch_writer* dkm_batch_writer_start() {
    dkm_batch_writer* w = new (std::nothrow) dkm_batch_writer;
    if (w == nullptr) return nullptr;
    if (dkm_batch_writer_ring_slots >= 1 && dkm_batch_writer_ring_slots < kSlots) {
        w->ring = dkm_batch_writer_ring_slots;
        w->wake_at = w->ring / 2 > 0 ? w->ring / 2 : 1;
    }
    const size_t account_size = dkm_account_saved_size();
    w->slots = static_cast<slot*>(std::calloc(kSlots, sizeof(slot)));
    w->accounts = static_cast<char*>(std::calloc(kSlots, account_size));
    if (w->slots == nullptr || w->accounts == nullptr) {
        release(w);
        return nullptr;
    }
    for (unsigned long long k = 0; k < kSlots; ++k) {
        slot& s = w->slots[k];
        for (U32 i = 0; i < DKM_MAX_RECORDS; ++i) s.list[i] = &s.records[i];
        s.account = w->accounts + k * account_size;
    }
    if (!w->thread.start([](void* self) { static_cast<dkm_batch_writer*>(self)->run(); }, w)) {
        release(w);
        return nullptr;
    }
    active = w;
    active_owner = std::this_thread::get_id();
    ksq_trace_set_gate(gate);
    return w;
}

const bool* dkm_batch_writer_failure_flag(const dkm_batch_writer* w) {
    return &w->failure_seen;
}

bool dkm_batch_writer_submit(dkm_batch_writer* w, U32 count, long long position) {
    w->take_results();
    if (!w->failure_seen && w->handed - w->shown == w->ring) {
        w->wait_written(w->shown + 1);  // the ring is full: its oldest batch must be done
        w->take_results();
    }
    if (w->failure_seen) return false;
    slot& s = w->at(w->handed);
    for (U32 i = 0; i < count; ++i) s.records[i] = *dkm_io_record_list[i];
    s.count = count;
    s.position = position;
    dkm_account_save(s.account);
    w->hand_one();
    return true;
}

bool dkm_batch_writer_drain(dkm_batch_writer* w) {
    if (!w->failure_seen) {
        w->wait_written(w->handed);
        w->take_results();
    }
    return !w->failure_seen;
}

bool dkm_batch_writer_may_show() {
    // Other threads (the capture) log as they always do.
    // A notice sink that logs while progress is shown is in order already.
    if (active_owner != std::this_thread::get_id() || active == nullptr || active->showing) return true;
    return dkm_batch_writer_drain(active);
}

S32 dkm_batch_writer_fail(dkm_batch_writer* w) {
    const slot& failed = w->at(w->shown);
    dkm_account_restore(failed.account);
    halt(w);  // the log is open to the line loop again
    dkm_writer_log_batch_error(failed.error);
    return DKM_ERR_DISK_NO_SPACE;
}

void dkm_batch_writer_stop(dkm_batch_writer* w) {
    if (w == nullptr) return;
    halt(w);
    release(w);
}
