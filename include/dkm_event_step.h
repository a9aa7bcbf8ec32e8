// The event step of Linux block traces: what becomes of one event, whichever
// input read it (a line of `blkparse` text, a record of a capture file, an
// event of the kernel's trace buffers). Every input turns its bytes into the
// values below and hands them here, so that one set of rules decides the
// request table, the latency sums, the record and the account.
#ifndef DKM_EVENT_STEP_H
#define DKM_EVENT_STEP_H

#include <cstddef>

#include "ksq_types.h"

#define DKM_NO_ELAPSED (-1)  // elapsed_ns of an event whose line shows no elapsed time

// An insert, issue or completion of a profiled request type of a listed device.
typedef struct dkm_blk_event {
    S64 cpu;
    S64 pid;
    S64 sector;        // 512-byte blocks
    S64 count;         // 512-byte blocks
    S64 elapsed_ns;    // the parenthesised elapsed time, or DKM_NO_ELAPSED
    S64 issue_ms;      // the time stamp as dkm_seconds_to_ms reads it
    S64 event_second;  // its whole seconds
    U64 stamp_ns;      // the time stamp as dkm_seconds_to_ns reads it: read for an issue,
                       // and for a completion without elapsed time
    char action;       // 'C', 'D' or 'I'
    char rwbs0;        // 'R' or 'W'
} dkm_blk_event_t;

// Makes `base` (per device id: the sector a record's LBA counts from, the
// request's lba_base) the one the records of the conversion that starts
// take; nullptr: every LBA as traced, as outside a conversion. Only the
// record is shifted: the request table keeps the traced sectors.
void dkm_blk_use_lba_base(const U64* base);

// From the mapped device on: times, request table, latency sums, record, for
// the event as its line shows it. The tokenizer's result
// (DKM_TOKENIZE_RECORD or DKM_TOKENIZE_NO_RECORD).
[[nodiscard]] S32 dkm_blk_apply_event(U32 records, S32 dev_id, const dkm_blk_event_t& shown_ev);
#define DKM_BLK_ACTION_MAX 2  // letters of the longest action blkparse prints

// A line of a listed device whose action is not C, D or I. `sector` (the
// value of the field after the RWBS, when it begins with a digit; else null),
// `stamp_ns` (the time stamp in ns) and `pid` are read for a get-request only.
void dkm_blk_account_action(U32 dev_id, const char* action, const S64* sector, U64 stamp_ns, S64 pid);
// The same for an action known to be letters: `get` tells a get-request.
void dkm_blk_account_letters(U32 dev_id, bool get, const S64* sector, U64 stamp_ns, S64 pid);
// An insert, issue or completion of a listed device whose RWBS is not
// profiled; `sector` and `count` as far as the completion line has them.
void dkm_blk_account_unprofiled(U32 dev_id, char action, const char* rwbs, const char* sector,
                                const char* count);
// The same with the RWBS known to be letters and the numbers read: `sector`
// null when the line has none, `count` 0 when it has none.
void dkm_blk_account_unprofiled_read(U32 dev_id, char action, const char* rwbs, const U64* sector, U64 count);
// An insert, issue or completion of a profiled request type that carries no
// data (no sector count: the empty write of a flush), at `sector`.
void dkm_blk_account_no_data(U32 dev_id, char action, U64 sector);
// 1 to `max` letters and nothing else.
bool dkm_blk_all_letters(const char* text, size_t max);

#endif
