// Requests in flight, keyed by device id and start sector: a fixed pool of
// entries (allocated once per conversion, nothing per line), an open-address
// index over them, and a list in insertion order so that a full table gives
// up its oldest entry first.
#include "dkm_request_table.h"

#include <cstdlib>
#include <cstring>

namespace {

// The table of a caller that installed none (a tool, a benchmark); a
// conversion run replaces it with its own.
dkm_request_table_state process_pool;
dkm_request_table_state* in_use = &process_pool;

U32 home_slot(const dkm_request_table_state& pool, U32 dev_id, U64 sector) {
    U64 h = (sector ^ (static_cast<U64>(dev_id) << 48)) * 0x9E3779B97F4A7C15ull;
    return static_cast<U32>(h >> 32) & (pool.slots - 1);
}

bool same_key(const dkm_request_t& e, U32 dev_id, U64 sector) {
    return e.sector == sector && e.dev_id == dev_id;
}

// Index slot that holds the entry of this key, or the empty slot where it would go.
U32 probe(const dkm_request_table_state& pool, U32 dev_id, U64 sector) {
    U32 i = home_slot(pool, dev_id, sector);
    while (pool.index[i] != 0 && !same_key(pool.entries[pool.index[i] - 1], dev_id, sector))
        i = (i + 1) & (pool.slots - 1);
    return i;
}

// Removes index slot i and closes the gap (backward shift for linear probing),
// so that every remaining key stays reachable from its home slot.
void index_remove(dkm_request_table_state& pool, U32 i) {
    const U32 mask = pool.slots - 1;
    for (U32 j = (i + 1) & mask; pool.index[j] != 0; j = (j + 1) & mask) {
        const dkm_request_t& e = pool.entries[pool.index[j] - 1];
        U32 home = home_slot(pool, e.dev_id, e.sector);
        // The entry at j may move to i when its home does not lie in (i, j].
        bool home_between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (home_between) continue;
        pool.index[i] = pool.index[j];
        i = j;
    }
    pool.index[i] = 0;
}

void unlink_order(dkm_request_table_state& pool, U32 n) {
    dkm_request_t& e = pool.entries[n - 1];
    if (e.prev)
        pool.entries[e.prev - 1].next = e.next;
    else
        pool.oldest = e.next;
    if (e.next)
        pool.entries[e.next - 1].prev = e.prev;
    else
        pool.newest = e.prev;
}

void release_entry(dkm_request_table_state& pool, U32 slot) {
    U32 n = pool.index[slot];
    unlink_order(pool, n);
    index_remove(pool, slot);
    std::memset(&pool.entries[n - 1], 0, sizeof(dkm_request_t));
    pool.entries[n - 1].next = pool.free_head;
    pool.free_head = n;
}

// A free entry: the one given back last, else the next never used (so the
// pool's memory is touched only as far as requests are in flight); when
// none is left, the oldest live one gives way.
U32 take_entry(dkm_request_table_state& pool) {
    if (!pool.free_head) {
        if (pool.fresh < pool.capacity) return ++pool.fresh;
        const dkm_request_t& old = pool.entries[pool.oldest - 1];
        release_entry(pool, probe(pool, old.dev_id, old.sector));
        ++pool.evictions;
    }
    U32 n = pool.free_head;
    pool.free_head = pool.entries[n - 1].next;
    return n;
}

// The entry of this key, created (newest in order) when there is none.
dkm_request_t* find_or_add(dkm_request_table_state& pool, U32 dev_id, U64 sector) {
    U32 slot = probe(pool, dev_id, sector);
    if (pool.index[slot] != 0) return &pool.entries[pool.index[slot] - 1];
    const U64 evictions = pool.evictions;
    U32 n = take_entry(pool);
    if (pool.evictions != evictions)
        slot = probe(pool, dev_id, sector);  // the eviction may have shifted the index
    pool.index[slot] = n;
    dkm_request_t& e = pool.entries[n - 1];
    e = dkm_request_t{};
    e.sector = sector;
    e.dev_id = static_cast<U16>(dev_id);
    e.flags = DKM_REQ_LIVE;
    e.prev = pool.newest;
    if (pool.newest)
        pool.entries[pool.newest - 1].next = n;
    else
        pool.oldest = n;
    pool.newest = n;
    return &e;
}

}  // namespace

dkm_request_table_state* dkm_request_table_use(dkm_request_table_state* table) {
    dkm_request_table_state* before = in_use;
    in_use = table;
    return before;
}

S32 dkm_request_table_init(U32 devices) {
    dkm_request_table_state& pool = *in_use;
    dkm_request_table_free();
    if (devices == 0) devices = 1;
    U32 capacity = devices * DKM_REQUESTS_PER_DEVICE;
    U32 slots = 1;
    while (slots < 2 * capacity) slots <<= 1;
    pool.entries = static_cast<dkm_request_t*>(std::calloc(capacity, sizeof(dkm_request_t)));
    pool.index = static_cast<U32*>(std::calloc(slots, sizeof(U32)));
    if (!pool.entries || !pool.index) {
        dkm_request_table_free();
        return -1;
    }
    pool.capacity = capacity;
    pool.slots = slots;
    return 0;
}

void dkm_request_table_free() {
    dkm_request_table_state& pool = *in_use;
    std::free(pool.entries);
    std::free(pool.index);
    pool = dkm_request_table_state{};
}

void dkm_request_note_get(U32 dev_id, U64 sector, U64 get_ns, S32 pid) {
    dkm_request_table_state& pool = *in_use;
    if (!pool.capacity) return;
    dkm_request_t* e = find_or_add(pool, dev_id, sector);
    e->get_ns = get_ns;
    e->pid = pid;
    e->flags = DKM_REQ_LIVE | DKM_REQ_GET;  // a new request: no insert seen yet
}

void dkm_request_note_insert(U32 dev_id, U64 sector) {
    dkm_request_table_state& pool = *in_use;
    if (!pool.capacity) return;
    find_or_add(pool, dev_id, sector)->flags |= DKM_REQ_INSERT;
}

const dkm_request_t* dkm_request_note_issue(U32 dev_id, U64 sector, U64 issue_ns) {
    dkm_request_table_state& pool = *in_use;
    if (!pool.capacity) return nullptr;
    dkm_request_t* e = find_or_add(pool, dev_id, sector);
    e->issue_ns = issue_ns;
    e->flags |= DKM_REQ_ISSUE;
    return e;
}

const dkm_request_t* dkm_request_find(U32 dev_id, U64 sector) {
    dkm_request_table_state& pool = *in_use;
    if (!pool.capacity) return nullptr;
    U32 slot = probe(pool, dev_id, sector);
    return pool.index[slot] ? &pool.entries[pool.index[slot] - 1] : nullptr;
}

void dkm_request_forget(U32 dev_id, U64 sector) {
    dkm_request_table_state& pool = *in_use;
    if (!pool.capacity) return;
    U32 slot = probe(pool, dev_id, sector);
    if (pool.index[slot]) release_entry(pool, slot);
}

U32 dkm_request_forget_all() {
    dkm_request_table_state& pool = *in_use;
    U32 forgotten = 0;
    while (pool.oldest) {
        const dkm_request_t& e = pool.entries[pool.oldest - 1];
        release_entry(pool, probe(pool, e.dev_id, e.sector));
        ++forgotten;
    }
    return forgotten;
}

U64 dkm_request_evictions() {
    return in_use->evictions;
}

void dkm_request_set_evictions(U64 evictions) {
    in_use->evictions = evictions;
}
