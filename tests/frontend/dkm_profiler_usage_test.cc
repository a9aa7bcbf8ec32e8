// Edition texts: an edition number outside 1 to 4 prints nothing; every
// edition's banner and usage text start with the version 1.1.0.
#include <gtest/gtest.h>

#include <string>

#include "DkmProfilerUsage.h"

namespace {

// The print function is a parameter so that banner and usage text go through the same capture.
// GetCapturedStdout() also ends the capture, so each call returns only what its own print wrote.
std::string captured(void (*print)(int), int edition) {
    testing::internal::CaptureStdout();
    print(edition);
    return testing::internal::GetCapturedStdout();
}

TEST(DkmProfilerUsage, UnknownEditionsPrintNothing) {
    // 0 and 5 are the nearest numbers on either side of the valid range; -1 covers negative input.
    for (int edition : {0, 5, -1}) {
        SCOPED_TRACE(edition);
        EXPECT_EQ(captured(dkm_print_banner, edition), "");
        EXPECT_EQ(captured(dkm_print_usage, edition), "");
    }
}

TEST(DkmProfilerUsage, BannerAndUsageShowTheVersionOfEveryEdition) {
    const char* products[] = {"HOV Zelvo Profiler", "QuillonProfiler", "MARU Zelvo Profiler",
                              "JOZ Zelvo Profiler"};
    for (int edition = 1; edition <= 4; ++edition) {
        SCOPED_TRACE(edition);
        std::string first = std::string("\n ") + products[edition - 1] + ", Version : 1.1.0 \n";
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means the text begins with this line.
        EXPECT_EQ(captured(dkm_print_banner, edition).rfind(first, 0), 0u);
        EXPECT_EQ(captured(dkm_print_usage, edition).rfind(first, 0), 0u);
    }
}

TEST(DkmProfilerUsage, OnlyTheLaterEditionsSpellOutTheConversionWord) {
    for (int edition = 1; edition <= 4; ++edition) {
        SCOPED_TRACE(edition);
        std::string usage = captured(dkm_print_usage, edition);
        // False for edition 1 and true for 2 to 4. Comparing against it also checks that edition 1
        // lacks both texts.
        bool later = edition > 1;
        EXPECT_EQ(usage.find("   -C   Start Conversion\n") != std::string::npos, later);
        EXPECT_EQ(usage.find("The default value is san.") != std::string::npos, later);
    }
}

}  // namespace
