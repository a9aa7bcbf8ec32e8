// The table of requests in flight: lookups after many insertions and
// removals, the oldest entry giving way when the table is full.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "dkm_conversion_run.h"
#include "dkm_request_table.h"

namespace {

class RequestTable : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, dkm_request_table_init(1)); }
    dkm_conversion_run run_;  // the table's own, released with it
};

TEST_F(RequestTable, GetThenInsertThenCompletion) {
    EXPECT_EQ(nullptr, dkm_request_find(0, 64));
    dkm_request_note_get(0, 64, 700, 4000);
    const dkm_request_t* r = dkm_request_find(0, 64);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(700u, r->get_ns);
    EXPECT_EQ(4000, r->pid);
    EXPECT_EQ(DKM_REQ_LIVE | DKM_REQ_GET, r->flags);
    EXPECT_EQ(nullptr, dkm_request_find(1, 64)) << "another device, same sector";
    dkm_request_note_insert(0, 64);
    EXPECT_TRUE(dkm_request_find(0, 64)->flags & DKM_REQ_INSERT);
    dkm_request_note_get(0, 64, 900, 4001);
    EXPECT_FALSE(dkm_request_find(0, 64)->flags & DKM_REQ_INSERT) << "a new get-request starts a new request";
    dkm_request_forget(0, 64);
    EXPECT_EQ(nullptr, dkm_request_find(0, 64));
    dkm_request_note_insert(0, 128);  // an insert whose get-request the trace lacks
    EXPECT_EQ(DKM_REQ_LIVE | DKM_REQ_INSERT, dkm_request_find(0, 128)->flags);
}

TEST_F(RequestTable, FullTableGivesUpItsOldestEntry) {
    for (U64 s = 0; s < DKM_REQUESTS_PER_DEVICE; ++s) dkm_request_note_get(0, s * 8, s, 1);
    dkm_request_forget(0, 8);  // a free entry: the next request takes it, nothing gives way
    dkm_request_note_get(0, 1u << 30, 1, 1);
    EXPECT_EQ(0u, dkm_request_evictions());
    dkm_request_note_get(0, 1u << 31, 2, 1);
    EXPECT_EQ(1u, dkm_request_evictions());
    EXPECT_EQ(nullptr, dkm_request_find(0, 0)) << "the oldest went";
    EXPECT_NE(nullptr, dkm_request_find(0, 16));
    EXPECT_NE(nullptr, dkm_request_find(0, 1u << 31));
}

// Random insertions and removals against a plain map: every key stays
// reachable after the index closes the gaps that removals leave.
TEST_F(RequestTable, AgreesWithAMapUnderRandomTraffic) {
    std::map<std::pair<U32, U64>, U64> expected;
    U64 state = 12345;
    auto next = [&state](U64 n) {
        state = state * 6364136223846793005ull + 1;
        return (state >> 33) % n;
    };
    for (U64 step = 0; step < 200000; ++step) {
        U32 dev = static_cast<U32>(next(3));
        U64 sector = next(1000) * 8;  // 3000 keys: many reuses, never more live than entries
        if (next(3) == 0) {
            dkm_request_forget(dev, sector);
            expected.erase({dev, sector});
        } else {
            dkm_request_note_get(dev, sector, step, 1);
            expected[{dev, sector}] = step;
        }
    }
    ASSERT_EQ(0u, dkm_request_evictions());
    for (const auto& e : expected) {
        const dkm_request_t* r = dkm_request_find(e.first.first, e.first.second);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(e.second, r->get_ns);
    }
}

}  // namespace
