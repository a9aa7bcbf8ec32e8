// The live capture's conversion (see dkm_live_capture.h): per-CPU queues of
// decoded events, filled a page at a time from the kernel's buffers and
// emptied in time order into the shared event handling.
#include "dkm_live_capture.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "dkm_capture_events.h"
#include "dkm_conversion_log.h"
#include "dkm_conversion_state.h"
#include "dkm_err.h"
#include "dkm_line_scan.h"
#include "dkm_loss_windows.h"
#include "dkm_record_list.h"
#include "dkm_trace_account.h"

namespace {

constexpr U64 kNoBound = ~0ull;
// Events still being written when a round starts carry a time stamp a little
// before it: the bound of an emptied buffer stays this far behind.
constexpr U64 kWriteMarginNs = 20000000;
constexpr U64 kIdleWaitNs = 50000000;  // a round that read every buffer empty waits this long
// Queue room per CPU: enough for the events of the margin and of a round at
// a high event rate, within a fixed total over all CPUs.
constexpr size_t kQueueBudgetBytes = 32u << 20;
constexpr U32 kQueueMin = 4096, kQueueMax = 1u << 16;

struct cpu_queue {
    dkm_capture_record_t* slots;  // a queued event carries its device index in pdu_at (it has no payload)
    U32 head, count;
    U32 sequence;  // events read from this CPU: the sequence a capture file would give them
    bool drained;  // the last round read this buffer empty
    U64 empty_at;  // when it was read empty
    U64 last_time;
};

struct live {
    dkm_live_source_t* src;
    dkm_live_result_t* result;
    dkm_capture_events* events;
    cpu_queue* queues;
    U32 mask;         // queue room - 1
    U32 page_events;  // the most block events one page can hold
    unsigned char* page;
    U32 filling;  // the CPU whose page is being decoded
    bool ended;
    bool have_zero;
    U64 zero, last_out;
    dkm_loss_windows_t losses;  // in the kernel's time stamps
};

bool in_range(const dkm_live_range_t& range, const dkm_capture_record_t& r) {
    if (r.device != range.traced) return false;
    return range.end == 0 || r.sector == 0 || (r.sector >= range.first_sector && r.sector < range.end);
}

// The listed device an event belongs to, or -1.
S32 device_index(const live* l, const dkm_capture_record_t& r) {
    const dkm_live_source_t* src = l->src;
    for (U32 i = 0; i < src->devices; ++i)
        if (src->ranges ? in_range(src->ranges[i], r) : src->device_numbers[i] == r.device)
            return static_cast<S32>(i);
    return -1;
}

// Sink of the page decoder: an event of a listed device joins its CPU's queue.
void queue_event(void* ctx, const dkm_capture_record_t& r, const char* comm, size_t comm_len) {
    live* l = static_cast<live*>(ctx);
    const S32 index = device_index(l, r);
    if (index < 0) return;
    cpu_queue& q = l->queues[l->filling];
    dkm_capture_record_t& slot = q.slots[(q.head + q.count) & l->mask];
    slot = r;
    slot.device = l->src->device_numbers[index];
    slot.sequence = ++q.sequence;
    slot.pdu_at = static_cast<U32>(index);
    ++q.count;
    q.last_time = r.time;
    ++l->result->events;
    if (comm_len) dkm_capture_events_name(l->events, r.pid, comm, comm_len);
}

// Reads CPU `cpu`'s buffer until it is empty or its queue has no room for another page.
void fill(live* l, U32 cpu) {
    cpu_queue& q = l->queues[cpu];
    q.drained = false;
    while (l->mask + 1 - q.count >= l->page_events) {
        U64 empty_at = 0;
        const ssize_t n = l->src->read_page(l->src->ctx, cpu, l->page, l->src->page_size, &empty_at);
        if (n <= 0) {
            // Empty for now, or a buffer that cannot be read at all (whose
            // bound then stays where it was).
            q.drained = true;
            if (n == 0 && empty_at > q.empty_at) q.empty_at = empty_at;
            break;
        }
        l->filling = cpu;
        const U64 last_before = q.last_time;
        dkm_trace_page_result_t page =
            dkm_trace_decode_page(l->src->formats, l->page, static_cast<size_t>(n), cpu, queue_event, l);
        if (page.missed) {
            // The kernel overwrote the pages between the last event read
            // before this page and this page's time stamp.
            ++l->result->pages_missed;
            dkm_loss_open(&l->losses, last_before, page.time > last_before ? page.time : last_before);
        }
        if (page.damaged) ++l->result->damaged_pages;
    }
}

// How far events may go out: no event still to come is earlier.
U64 bound(const live* l) {
    U64 b = kNoBound;
    bool all_drained = true;
    for (U32 cpu = 0; cpu < l->src->cpus; ++cpu) {
        const cpu_queue& q = l->queues[cpu];
        all_drained = all_drained && q.drained;
        const U64 own =
            q.drained ? (q.empty_at > kWriteMarginNs ? q.empty_at - kWriteMarginNs : 0) : q.last_time;
        if (own < b) b = own;
    }
    return l->ended && all_drained ? kNoBound : b;
}

// The CPU whose next event is the earliest one not after `limit`, or -1.
int earliest(const live* l, U64 limit) {
    int best = -1;
    U64 best_time = limit;
    for (U32 cpu = 0; cpu < l->src->cpus; ++cpu) {
        const cpu_queue& q = l->queues[cpu];
        if (q.count == 0) continue;
        const U64 t = q.slots[q.head].time;
        if (t < best_time || (t == best_time && best < 0)) {
            best = static_cast<int>(cpu);
            best_time = t;
        }
    }
    return best;
}

// Sends the queued events up to `limit` through the event handling, earliest first.
S32 emit(live* l, dkm_batch_loop_t* loop, U64 limit) {
    for (int cpu; (cpu = earliest(l, limit)) >= 0;) {
        cpu_queue& q = l->queues[cpu];
        dkm_capture_record_t r = q.slots[q.head];
        q.head = (q.head + 1) & l->mask;
        --q.count;
        if (!l->have_zero) {
            l->zero = r.time;
            l->have_zero = true;
        }
        if (r.time < l->last_out) ++l->result->out_of_order;
        l->last_out = r.time;
        const dkm_event_origin_t origin{r.pdu_at, nullptr};
        r.pdu_at = 0;
        dkm_loss_guard(&l->losses, l->events, r.time, origin.device_index, r);
        r.time -= l->zero;
        const S32 outcome = dkm_capture_event(l->events, loop, origin, r);
        if (outcome != DKM_CAPTURE_GO_ON) return outcome;
    }
    return DKM_CAPTURE_GO_ON;
}

bool queues_empty(const live* l) {
    for (U32 cpu = 0; cpu < l->src->cpus; ++cpu)
        if (l->queues[cpu].count) return false;
    return true;
}

bool all_drained(const live* l) {
    for (U32 cpu = 0; cpu < l->src->cpus; ++cpu)
        if (!l->queues[cpu].drained) return false;
    return true;
}

void end_capture(live* l) {
    if (l->ended) return;
    l->result->kernel_lost = l->src->end_capture(l->src->ctx);
    l->ended = true;
}

// Rounds until the capture has ended and everything it recorded went out.
S32 run(live* l, dkm_batch_loop_t* loop) {
    for (;;) {
        if (!l->ended && l->src->should_end(l->src->ctx)) end_capture(l);
        for (U32 cpu = 0; cpu < l->src->cpus; ++cpu) fill(l, cpu);
        const S32 outcome = emit(l, loop, bound(l));
        if (outcome == DKM_CAPTURE_STOP) return 0;
        if (outcome != DKM_CAPTURE_GO_ON) return outcome;
        if (l->ended && all_drained(l) && queues_empty(l)) return 0;
        // Between rounds the buffers fill: reading them then takes whole
        // pages, few reads per event, and leaves the workload's CPUs alone.
        // Only a queue that was full goes on at once.
        if (!l->ended && all_drained(l)) l->src->idle(l->src->ctx, kIdleWaitNs);
    }
}

// The most block events one page of the source can hold: each takes its
// header and its data up to the end of the last field the decoder reads, so
// the kind with the smallest such data sets the bound (some 68 events in a
// 4 KiB page, over a thousand in a 64 KiB one).
U32 events_per_page(const dkm_live_source_t* src) {
    U64 smallest = ~0ull;
    for (const dkm_trace_event_format_t& ev : src->formats.events) {
        U64 end = 2;  // the event id
        for (const dkm_trace_field_t& f :
             {ev.pid, ev.dev, ev.sector, ev.nr_sector, ev.rwbs, ev.comm, ev.error})
            if (static_cast<U64>(f.offset) + f.size > end) end = static_cast<U64>(f.offset) + f.size;
        const U64 bytes = 4 + ((end + 3) & ~3ull);
        if (bytes < smallest) smallest = bytes;
    }
    return static_cast<U32>(src->page_size / smallest + 1);
}

// Room for two pages' events at least, whatever the budget.
U32 queue_room(U32 cpus, U32 page_events) {
    size_t per_cpu = kQueueBudgetBytes / sizeof(dkm_capture_record_t) / (cpus ? cpus : 1);
    U32 room = kQueueMin;
    while (room < kQueueMax && static_cast<size_t>(room) * 2u <= per_cpu) room *= 2;
    while (room < 2u * page_events) room *= 2;
    return room;
}

bool allocate(live* l) {
    l->page_events = events_per_page(l->src);
    const U32 room = queue_room(l->src->cpus, l->page_events);
    l->mask = room - 1;
    l->events = dkm_capture_events_new();
    l->page = static_cast<unsigned char*>(std::malloc(l->src->page_size));
    l->queues = static_cast<cpu_queue*>(std::calloc(l->src->cpus, sizeof(cpu_queue)));
    if (!l->events || !l->page || !l->queues) return false;
    for (U32 cpu = 0; cpu < l->src->cpus; ++cpu) {
        l->queues[cpu].slots =
            static_cast<dkm_capture_record_t*>(std::malloc(room * sizeof(dkm_capture_record_t)));
        if (!l->queues[cpu].slots) return false;
    }
    return true;
}

void release(live* l) {
    if (l->queues)
        for (U32 cpu = 0; cpu < l->src->cpus; ++cpu) std::free(l->queues[cpu].slots);
    std::free(l->queues);
    std::free(l->page);
    dkm_capture_events_free(l->events);
}

long long events_read(const void* l) {
    return static_cast<long long>(static_cast<const live*>(l)->result->events);
}

}  // namespace

S32 build_record_list_live(dkm_live_source_t* source, dkm_live_result_t* result, bool threaded) {
    std::memset(result, 0, sizeof *result);
    live l{};
    l.src = source;
    l.result = result;
    if (!allocate(&l)) {
        end_capture(&l);
        release(&l);
        return DKM_ERR_INSUFFICIENT_MEMORY;
    }
    dkm_batch_loop_t loop;
    dkm_batch_loop_start(&loop, threaded, events_read, &l);
    // The kernel's buffers fill while the capture runs: a throttle's pause
    // would let them overflow and lose events. The command lowers the
    // process's priority instead.
    loop.pause_ms = 0;
    S32 outcome = run(&l, &loop);
    end_capture(&l);
    if (outcome == 0) outcome = dkm_batch_loop_finish(&loop);
    dkm_batch_loop_stop(&loop);
    dkm_capture_account_t a{};
    a.records = result->events;
    a.live = true;
    a.untracked = dkm_capture_events_evictions(l.events);
    a.forgotten = dkm_capture_events_forgotten(l.events);
    if (outcome == 0 || outcome == DKM_ERR_EMPTY_TRACE_FILE) dkm_account_capture(a);
    release(&l);
    return outcome;
}
