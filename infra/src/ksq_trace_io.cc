// Ring log of recent I/O requests and its dump into the diagnostic log.
#include "ksq_trace_io.h"

#include "ksq_globals.h"
#include "ksq_trace.h"

namespace {

// One ring slot as a dump line: request, task, jiffies, direction, CPU, size, LBA.
void ksq_trace_io_display_slot(const ksq_trace_io_elem_t& slot) {
    const char* dir = (slot.flags & KSQ_TRACE_IO_WRITE) != 0 ? "W " : " R";
    ksq_trace_msg(KSQ_MOD_IO_PATH, 0, " %p   %p  %lld   %s   %d  %d  %lld\n", slot.ptr, slot.task,
                  static_cast<long long>(slot.jiffies), dir, static_cast<int>(slot.cpu_id),
                  static_cast<int>(slot.size), static_cast<long long>(slot.lba));
}

}  // namespace

void ksq_trace_io_log_init(ksq_trace_io_log_t* log, U32 max_index) {
    if (log == nullptr) return;
    // Kept within 1..64 so that the slot index stays inside the ring.
    if (max_index < 1) max_index = 1;
    if (max_index > KSQ_TRACE_IO_LOG_MAX) max_index = KSQ_TRACE_IO_LOG_MAX;
    log->curr_index = 0;
    log->max_index = max_index;
}

void ksq_trace_io_log(ksq_trace_io_log_t* log, void* ptr, U32 write, U64 lba, U32 size) {
    if (log == nullptr || log->max_index == 0) return;
    ksq_trace_io_elem_t& slot = log->circ_buf[log->curr_index % log->max_index];
    slot.ptr = ptr;
    slot.flags = write != 0 ? KSQ_TRACE_IO_WRITE : 0;
    slot.lba = lba;
    slot.size = size;
    slot.jiffies = 0;
    slot.cpu_id = 0;
    slot.task = nullptr;
    log->curr_index = (log->curr_index + 1) % log->max_index;
}

void ksq_trace_io_display(ksq_trace_io_log_t* log) {
    // Only the module is consulted: level 0 passes every level setting.
    if (log == nullptr || log->max_index == 0 || (dkm_globals.curr_log_mod & KSQ_MOD_IO_PATH) == 0) return;
    static const char rule[] = "==================================================================";
    static_assert(sizeof rule == 66 + 1, "the dump's rule is 66 equals signs");
    ksq_trace_msg(KSQ_MOD_IO_PATH, 0, "     Cmd Ptr     Task    Jiffies  flags  CPU   Size     LBA \n");
    ksq_trace_msg(KSQ_MOD_IO_PATH, 0, "%s\n", rule);
    // Oldest first once the ring has wrapped: curr_index .. max_index-1, then 0 .. curr_index-1.
    for (U32 n = 0; n < log->max_index; ++n) {
        ksq_trace_io_display_slot(log->circ_buf[(log->curr_index + n) % log->max_index]);
    }
}
