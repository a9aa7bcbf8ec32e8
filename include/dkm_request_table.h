// Requests in flight between their get-request (G) or issue (D) and their
// completion (C) lines: what the event step needs to time the host side of a
// request whose trace has no insert (I) line, as blk-mq direct issue
// produces, and the service time of a completion that shows no elapsed time.
#ifndef DKM_REQUEST_TABLE_H
#define DKM_REQUEST_TABLE_H

#include "ksq_types.h"

#define DKM_REQUESTS_PER_DEVICE 4096  // a deep queue on every listed device

typedef struct dkm_request {
    U64 sector;    // start sector, 512-byte blocks
    U64 get_ns;    // time stamp of the G line, ns from the trace start
    U64 issue_ns;  // time stamp of the latest D line, ns from the trace start
    S32 pid;       // process id of the G line
    U32 prev;      // insertion order: older neighbour (index + 1, 0 = none)
    U32 next;      // insertion order: newer neighbour (index + 1, 0 = none)
    U16 dev_id;
    U8 flags;  // DKM_REQ_* bits; 0 = free slot
} dkm_request_t;

#define DKM_REQ_LIVE 1
#define DKM_REQ_GET 2     // a G line was seen
#define DKM_REQ_INSERT 4  // an I line was seen since the G line
#define DKM_REQ_ISSUE 8   // a D line was seen (issue_ns holds the latest)

// One table: a fixed pool of entries, an open-address index over them and
// their insertion order. As initialised, a table without memory, which
// ignores the lines. The dkm_request_* functions keep the table in use (see
// dkm_request_table_use); a conversion run (dkm_conversion_run.h) installs a
// fresh one for its lifetime.
struct dkm_request_table_state {
    dkm_request_t* entries = nullptr;  // `capacity` entries
    U32* index = nullptr;              // `slots` entries: entry index + 1, 0 = empty
    U32 capacity = 0;
    U32 slots = 0;      // power of two, at least twice the capacity
    U32 free_head = 0;  // entries given back, chained through `next` (index + 1)
    U32 fresh = 0;      // entries ever taken: those after them are free and untouched
    U32 oldest = 0;     // live entries in insertion order (index + 1)
    U32 newest = 0;
    U64 evictions = 0;
};

// Makes `table` the table in use (main thread, while no line loop runs);
// returns the one in use before.
dkm_request_table_state* dkm_request_table_use(dkm_request_table_state* table);

// Allocates a table for `devices` devices (empty). 0, or -1 when memory ran out.
[[nodiscard]] S32 dkm_request_table_init(U32 devices);
void dkm_request_table_free();

// A G line: the request starts (again) with this time stamp and process id.
void dkm_request_note_get(U32 dev_id, U64 sector, U64 get_ns, S32 pid);
// An I line: the request was inserted into a scheduler queue.
void dkm_request_note_insert(U32 dev_id, U64 sector);
// A D line: the request was issued (again) at this time stamp. The request,
// or nullptr when the table has no memory.
const dkm_request_t* dkm_request_note_issue(U32 dev_id, U64 sector, U64 issue_ns);
// The request, or nullptr when the table holds none for this device and sector.
const dkm_request_t* dkm_request_find(U32 dev_id, U64 sector);
// A C line: the request is done and its entry is released.
void dkm_request_forget(U32 dev_id, U64 sector);
// Every request is forgotten (events were lost); the number forgotten.
U32 dkm_request_forget_all();
// Entries that gave way to newer ones because the table was full.
U64 dkm_request_evictions();
// Puts that count back to an earlier value (see dkm_account_restore).
void dkm_request_set_evictions(U64 evictions);

#endif
