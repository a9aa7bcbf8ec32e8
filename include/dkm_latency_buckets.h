// The latency table's bucket numbering and fold, and the set of process ids seen.
#ifndef DKM_LATENCY_BUCKETS_H
#define DKM_LATENCY_BUCKETS_H

#include "ksq_types.h"

// The fold bound of a conversion: the first event second that no interval
// reachable by folding puts below bucket 10000, worked out again only when
// the interval changes. As initialised, none worked out yet. The bucket
// numbering keeps the bound in use (see dkm_latency_fold_use); a conversion
// run (dkm_conversion_run.h) installs a fresh one for its lifetime.
struct dkm_latency_fold_state {
    S32 known_interval = 0;  // the interval the bound was worked out for
    U64 bound = 0;
};

// Makes `fold` the bound in use (main thread, while no line loop runs);
// returns the one in use before.
dkm_latency_fold_state* dkm_latency_fold_use(dkm_latency_fold_state* fold);

void dkm_add_unique_trace_pid(S32 pid);
S32 dkm_get_total_trace_pid();
void dkm_latency_bucket_shrink();
// Bucket number for a completion at event second `second` (folding the table
// when it would exceed 9999); false when the bucket step must be skipped.
[[nodiscard]] bool dkm_latency_bucket_index(S64 second, U32* index);
// Number of buckets the latency section must hold: the highest bucket that
// received a completion plus one, or 0 when no completion was counted.
S32 dkm_latency_buckets_to_write();

#endif
