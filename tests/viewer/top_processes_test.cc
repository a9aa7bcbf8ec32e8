// Busiest processes in fixed memory: exact with few processes; with many,
// a busy process is never lost among a crowd of one-I/O processes.
#include "top_processes.h"

#include <gtest/gtest.h>

namespace {

TEST(TopProcesses, ExactWhileAllProcessesHaveASlot) {
    inspect::top_processes t;
    for (int i = 0; i < 5; ++i) t.add(7, "dd");
    for (int i = 0; i < 3; ++i) t.add(9, "fio");
    t.add(7, "other name, same pid");
    const auto top = t.top(2);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].pid, 7u);
    EXPECT_EQ(top[0].name, "dd");
    EXPECT_EQ(top[0].ios, 5u);
    EXPECT_EQ(top[1].ios, 3u);
    EXPECT_TRUE(t.exact());
}

TEST(TopProcesses, ABusyProcessSurvivesManyOthers) {
    inspect::top_processes t;
    for (uint32_t i = 0; i < 100000; ++i) {
        t.add(1000 + i, "crowd");
        if (i % 10 == 0) t.add(1, "busy");
    }
    const auto top = t.top(1);
    EXPECT_FALSE(t.exact());
    EXPECT_EQ(top[0].pid, 1u);
    // Space-saving overestimates by at most (I/Os seen) / slots.
    EXPECT_GE(top[0].ios, 10000u);
    EXPECT_LE(top[0].ios, 10000u + 110000u / inspect::top_processes::kSlots);
}

}  // namespace
