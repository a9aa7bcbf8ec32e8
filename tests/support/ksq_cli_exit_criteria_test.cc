// The process-wide cleanup flag that Ctrl+C sets.
#include "ksq_cli_exit_criteria.h"

#include <gtest/gtest.h>

namespace {

// Sets the process-wide flag and reads it back, with the fixture clearing it around each test so
// that no value leaks into the next.
class CleanupFlag : public ::testing::Test {
protected:
    void SetUp() override { ksq_reset_cleanup_flag_for_test(); }
    void TearDown() override { ksq_reset_cleanup_flag_for_test(); }
};

TEST_F(CleanupFlag, IsClearBeforeAnyInterrupt) {
    EXPECT_EQ(ksq_is_cleanup_flag_set(), 0);
}

TEST_F(CleanupFlag, StaysSetOnceTheHandlerSetsIt) {
    EXPECT_EQ(ksq_set_cleanup_flag(1), 1);
    EXPECT_NE(ksq_is_cleanup_flag_set(), 0);
    // Reading must not clear the flag.
    EXPECT_NE(ksq_is_cleanup_flag_set(), 0);
}

}  // namespace
