// The conversion's operator notices: where they go with and without a sink.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dkm_conversion_notice.h"

namespace {

// Sends notices through dkm_notice_sink(), with and without a recording sink installed, and
// compares the text of dkm_progress_text with that of snprintf. Each recording callback appends
// one entry ending in a semicolon to this shared string, so a single comparison covers which
// notices arrived, their arguments and their order. The fixture empties the string before a test
// and takes the sink out afterwards.
std::string received;

// The cast drops any fraction, so 42.0f is recorded as "progress 42;".
void record_progress(float percent) {
    received += "progress " + std::to_string(static_cast<int>(percent)) + ";";
}
void record_fold() {
    received += "fold;";
}
void record_unopened(const char* why) {
    received += std::string("unopened ") + why + ";";
}
void record_uncreated(const char* path, const char* why) {
    received += std::string("uncreated ") + path + " " + why + ";";
}

class ConversionNotice : public ::testing::Test {
protected:
    void SetUp() override { received.clear(); }
    // An installed sink outlasts the test body; left in place, it would still receive the notices
    // of later tests.
    void TearDown() override { dkm_set_notice_sink(nullptr); }
};

TEST_F(ConversionNotice, InstalledSinkReceivesEveryNoticeAndNothingIsPrinted) {
    // Static because the sink stays installed until TearDown, which runs after this body's locals
    // are gone.
    static const dkm_notice_sink_t sink = {record_progress, record_fold, record_unopened, record_uncreated};
    dkm_set_notice_sink(&sink);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    dkm_notice_sink().progress(42.0f);
    dkm_notice_sink().bucket_fold();
    dkm_notice_sink().trace_unopened("No such file or directory");
    dkm_notice_sink().profile_uncreated("out/run.dt", "Read-only file system");
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(
        "progress 42;fold;unopened No such file or directory;uncreated out/run.dt Read-only file system;",
        received);
}

TEST_F(ConversionNotice, StandardSinkPrintsTheOperatorLines) {
    static const dkm_notice_sink_t sink = {record_progress, record_fold, record_unopened, record_uncreated};
    // Installing the recorder first makes the nullptr call a real switch back; the closing check
    // that nothing was recorded depends on it.
    dkm_set_notice_sink(&sink);
    dkm_set_notice_sink(nullptr);  // back to the standard streams
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // 7.4 rounds to 7 and is padded to two columns, hence the space in "... 7%"; 100 fills three
    // columns and gets no padding.
    dkm_notice_sink().progress(7.4f);
    dkm_notice_sink().bucket_fold();
    dkm_notice_sink().progress(100.0f);
    dkm_notice_sink().trace_unopened("Permission denied");
    dkm_notice_sink().profile_uncreated("out/run.dt", "Read-only file system");
    EXPECT_EQ(
        "Processed... 7%\rLatency - Bucket Shrink Logic Invoked \nProcessed...100%\rCannot create the "
        "profile "
        "out/run.dt: Read-only file system\n",
        testing::internal::GetCapturedStdout());
    EXPECT_EQ("Failed to open file: Permission denied\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ("", received);
}

// The progress line is formatted without printf; it must be printf's to the
// byte: ties to even at every half, the width of 2, and whatever printf makes
// of values the conversion never shows.
TEST(ProgressText, IsWhatPrintfMakesOfIt) {
    // Ties go to the even neighbour: 0.5 gives 0, while 1.5 and 2.5 both give 2. 9.5 and 99.5 also
    // gain a digit by rounding, to 10 and 100.
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 0.49999997f,
                                 0.5f,
                                 1.5f,
                                 2.5f,
                                 9.5f,
                                 99.5f,
                                 100.0f,
                                 100.5f,
                                 123456.5f,
                                 999999999.0f,
                                 1e9f,
                                 4e9f,
                                 1e30f,
                                 -0.5f,
                                 -3.0f,
                                 std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::denorm_min()};
    // Floats from 0 to 1 a few thousand representations apart, and the
    // neighbours of every half up to 1000.
    for (uint32_t bits = 0; bits <= 0x3F800000u; bits += 4099) {
        float f;
        // Copying the bytes reads the bit pattern as a float without breaking the aliasing rules.
        std::memcpy(&f, &bits, sizeof f);
        values.push_back(f);
    }
    for (int half = 1; half < 2000; half += 2) {
        float f = static_cast<float>(half) / 2.0f;
        // Eight steps down, then 17 values going up, give the half itself with eight neighbours on
        // either side.
        for (int i = 0; i < 8; ++i) f = std::nextafter(f, 0.0f);
        for (int i = 0; i < 17; ++i, f = std::nextafter(f, 2000.0f)) values.push_back(f);
    }
    // The fixed seed repeats the same values on every run, so a mismatch can be reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> anywhere(0.0f, 1e6f);
    for (int i = 0; i < 200000; ++i) values.push_back(anywhere(rng));
    for (float f : values) {
        // The longest text comes from the largest float: 12 characters of prefix, 39 digits, the
        // percent sign and the carriage return make 53, plus the terminator.
        char want[128], got[64];
        std::snprintf(want, sizeof want, "Processed...%2.0f%%\r", static_cast<double>(f));
        const size_t n = dkm_progress_text(got, f);
        ASSERT_EQ(std::string(want), std::string(got, n)) << "percent " << f;
        // The comparison above covers just the n returned characters, so the terminator needs its
        // own check.
        ASSERT_EQ(got[n], '\0');
    }
}

}  // namespace
