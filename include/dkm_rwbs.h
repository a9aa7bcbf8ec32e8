// Request types of Linux traces: the RWBS text blkparse prints for a request
// (flush F, then D discard / W write / R read / N no data, then F FUA, A
// read-ahead, S sync, M metadata) and which of them a profile holds. Every
// reader of Linux traces (the text tokenizers and the capture-file reader)
// decides through this table.
#ifndef DKM_RWBS_H
#define DKM_RWBS_H

#include <cstddef>

#include "ksq_types.h"

// Longest RWBS text a request can carry ("FWFASM"), and the longest one the
// account keeps (longer texts are malformed); with its terminator.
#define DKM_RWBS_MAX 7
#define DKM_RWBS_TEXT_SIZE (DKM_RWBS_MAX + 1)

// Plain and sync reads and writes (B: the barrier of older kernels) only:
// flush, FUA, metadata, read-ahead, discard and no-data requests do not
// describe the workload's data I/O.
#define DKM_PROFILED_RWBS_COUNT 6
extern const char* const dkm_profiled_rwbs[DKM_PROFILED_RWBS_COUNT];

// Whether the n characters at text are one of the profiled RWBS texts.
bool dkm_rwbs_profiled(const char* text, size_t n);

#endif
