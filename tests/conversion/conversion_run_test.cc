// The conversion run: a fresh object of each module's state for its
// lifetime, the objects in use before put back at its end; and the fresh
// run dkm_conversion_reset gives every test.
#include <gtest/gtest.h>

#include <string>

#include "conversion/conversion_fixture.h"
#include "dkm_conversion_run.h"
#include "dkm_conversion_state.h"
#include "dkm_request_table.h"
#include "dkm_trace_account.h"

namespace {

// Leaves something in every object of a run.
void leaveState() {
    dkm_account_line(DKM_LINE_MALFORMED);
    (void)dkm_account_unmapped(8, 32);
    dkm_account_set_lost_events(7);
    ASSERT_EQ(0, dkm_request_table_init(1));
    dkm_request_note_get(0, 64, 700, 4000);
    dkm_request_set_evictions(3);
}

using ConversionRun = dkmtest::ConversionTest;

TEST_F(ConversionRun, StartsFromFreshObjectsAndPutsTheOuterOnesBack) {
    leaveState();
    const std::string outer = dkmtest::accountWarnings();
    ASSERT_NE("", outer);
    {
        dkm_conversion_run run;
        EXPECT_EQ(0u, dkm_account_lines(DKM_LINE_MALFORMED));
        EXPECT_EQ("", dkmtest::accountWarnings()) << "nothing the outer run counted";
        dkm_account_line(DKM_LINE_GET);
        EXPECT_TRUE(dkm_account_unmapped(8, 32)) << "the device is new to the inner run";
        EXPECT_EQ(nullptr, dkm_request_find(0, 64));
        EXPECT_EQ(0u, dkm_request_evictions());
        ASSERT_EQ(0, dkm_request_table_init(1));
        dkm_request_note_get(0, 64, 900, 4001);
    }
    EXPECT_EQ(0u, dkm_account_lines(DKM_LINE_GET)) << "nothing the inner run counted";
    EXPECT_EQ(1u, dkm_account_lines(DKM_LINE_MALFORMED));
    EXPECT_EQ(outer, dkmtest::accountWarnings());
    const dkm_request_t* request = dkm_request_find(0, 64);
    ASSERT_NE(nullptr, request) << "the inner run's table ends with it, not the outer one";
    EXPECT_EQ(700u, request->get_ns);
    EXPECT_EQ(3u, dkm_request_evictions());
}

TEST_F(ConversionRun, ResetLeavesNothingOfTheTestBefore) {
    leaveState();
    dkm_conversion_reset();
    EXPECT_FALSE(dkm_account_has_lines());
    EXPECT_EQ("", dkmtest::accountWarnings()) << "the lost events of a capture are the test's own too";
    EXPECT_EQ(nullptr, dkm_request_find(0, 64));
    EXPECT_EQ(0u, dkm_request_evictions());
}

}  // namespace
