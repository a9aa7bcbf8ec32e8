// Latency table fold and bucket numbering, and the set of process ids seen.
#include "dkm_latency_buckets.h"

#include <climits>

#include "dkm_batch_writer.h"
#include "dkm_conversion_log.h"
#include "dkm_conversion_notice.h"
#include "dkm_conversion_state.h"

// The bound of a caller that installed none (a tool, a benchmark); a
// conversion run replaces it with its own.
static dkm_latency_fold_state process_fold;
static dkm_latency_fold_state* fold_in_use = &process_fold;

dkm_latency_fold_state* dkm_latency_fold_use(dkm_latency_fold_state* fold) {
    dkm_latency_fold_state* before = fold_in_use;
    fold_in_use = fold;
    return before;
}

void dkm_latency_bucket_shrink() {
    // The notice waits for the record batches handed over before it.
    if (dkm_batch_writer_may_show()) dkm_notice_sink().bucket_fold();
    // Fold in half: bucket i takes over bucket i + 5000, so after the fold
    // every bucket covers twice the time (interval doubled).
    for (int i = 0; i < DKM_LATENCY_FOLD_HALF; ++i) {
        dkm_latency_bucket_t* low = dkm_cpu_disk_latency[i];
        dkm_latency_bucket_t* high = dkm_cpu_disk_latency[i + DKM_LATENCY_FOLD_HALF];
        low->dkm_cpu_side_latency += high->dkm_cpu_side_latency;
        low->dkm_disk_side_latency += high->dkm_disk_side_latency;
        low->dkm_no_ios_in_bucket += high->dkm_no_ios_in_bucket;
        low->dkm_total_latency += high->dkm_total_latency;
        high->dkm_cpu_side_latency = 0;
        high->dkm_disk_side_latency = 0;
        high->dkm_no_ios_in_bucket = 0;
        high->dkm_total_latency = 0;
    }
    dkm_latency_interval *= 2;
    dkm_max_latency_bucket_used = DKM_LATENCY_FOLD_HALF;
}

// Whether some interval reachable by doubling (without passing INT_MAX) puts
// `second` below bucket 10000. The bound is worked out again only when the
// interval changes: this runs for every completion.
static bool fits_after_folds(U64 second) {
    dkm_latency_fold_state& fold = *fold_in_use;
    if (dkm_latency_interval != fold.known_interval) {
        U64 widest = static_cast<U64>(dkm_latency_interval);
        while (widest <= static_cast<U64>(INT_MAX) / 2) widest *= 2;
        fold.bound = widest * DKM_MAX_LATENCY_BUCKETS;
        fold.known_interval = dkm_latency_interval;
    }
    return second < fold.bound;
}

bool dkm_latency_bucket_index(S64 second, U32* index) {
    if (second < 0 || !fits_after_folds(static_cast<U64>(second))) {
        // A time stamp no bucket width can hold: keep the record, skip its latency.
        DKM_TRACE(KSQ_LOG_FAILURE, "Latency bucket skipped for event second %lld\n",
                  static_cast<long long>(second));
        return false;
    }
    U64 b = static_cast<U64>(second) / static_cast<U64>(dkm_latency_interval);
    if (b > dkm_max_latency_bucket_used)
        dkm_max_latency_bucket_used = static_cast<U32>(b > UINT_MAX ? UINT_MAX : b);
    // Fold until the bucket exists; the I/O then lands in its own bucket of
    // the wider table, which may lie above the 5000 the fold leaves as highest.
    while (b >= DKM_MAX_LATENCY_BUCKETS) {
        dkm_latency_bucket_shrink();
        b = static_cast<U64>(second) / static_cast<U64>(dkm_latency_interval);
        if (b > dkm_max_latency_bucket_used) dkm_max_latency_bucket_used = static_cast<U32>(b);
    }
    *index = static_cast<U32>(b);
    return true;
}

S32 dkm_latency_buckets_to_write() {
    for (int i = 0; i < DKM_MAX_LATENCY_BUCKETS; ++i)
        if (dkm_cpu_disk_latency[i] && dkm_cpu_disk_latency[i]->dkm_no_ios_in_bucket != 0)
            return static_cast<S32>(dkm_max_latency_bucket_used) + 1;
    return 0;
}

// Where a pid was last added or found in the list, by the pid's low bits:
// most lines come from a few processes, and a pid found where it was seen
// before is in the list. The list fills from its front and is cleared as a
// whole, so a stale place no longer holds the pid and the list is searched.
static U8 pid_at[64];
static_assert(DKM_MAX_TRACE_PIDS <= 256, "a place in the list fits a byte");

void dkm_add_unique_trace_pid(S32 pid) {
    if (pid == 0) return;  // 0 marks a free entry
    U8& seen = pid_at[static_cast<U32>(pid) & 63];
    if (dkm_trace_pid[seen] == pid) return;
    for (int i = 0; i < DKM_MAX_TRACE_PIDS; ++i) {
        if (dkm_trace_pid[i] == 0) {
            dkm_trace_pid[i] = pid;
            seen = static_cast<U8>(i);
            return;
        }
        if (dkm_trace_pid[i] == pid) {
            seen = static_cast<U8>(i);
            return;
        }
    }
}

S32 dkm_get_total_trace_pid() {
    S32 count = 0;
    while (count < DKM_MAX_TRACE_PIDS && dkm_trace_pid[count] != 0) {
        dkm_trace_pid[count] = 0;
        ++count;
    }
    return count;
}
