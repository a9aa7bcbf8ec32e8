// The latency table's bucket numbering and fold, and the set of process ids seen.
#ifndef DKM_LATENCY_BUCKETS_H
#define DKM_LATENCY_BUCKETS_H

#include "ksq_types.h"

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
