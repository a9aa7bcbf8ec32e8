// The conversion's operator notices: where they go with and without a sink.
#include <gtest/gtest.h>

#include <string>

#include "dkm_conversion_notice.h"

namespace {

std::string received;

void record_progress(float percent) {
    received += "progress " + std::to_string(static_cast<int>(percent)) + ";";
}
void record_fold() {
    received += "fold;";
}
void record_unopened(const char* why) {
    received += std::string("unopened ") + why + ";";
}

class ConversionNotice : public ::testing::Test {
protected:
    void SetUp() override { received.clear(); }
    void TearDown() override { dkm_set_notice_sink(nullptr); }
};

TEST_F(ConversionNotice, InstalledSinkReceivesEveryNoticeAndNothingIsPrinted) {
    static const dkm_notice_sink_t sink = {record_progress, record_fold, record_unopened};
    dkm_set_notice_sink(&sink);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    dkm_notice_sink().progress(42.0f);
    dkm_notice_sink().bucket_fold();
    dkm_notice_sink().trace_unopened("No such file or directory");
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ("progress 42;fold;unopened No such file or directory;", received);
}

TEST_F(ConversionNotice, StandardSinkPrintsTheOperatorLines) {
    static const dkm_notice_sink_t sink = {record_progress, record_fold, record_unopened};
    dkm_set_notice_sink(&sink);
    dkm_set_notice_sink(nullptr);  // back to the standard streams
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    dkm_notice_sink().progress(7.4f);
    dkm_notice_sink().bucket_fold();
    dkm_notice_sink().progress(100.0f);
    dkm_notice_sink().trace_unopened("Permission denied");
    EXPECT_EQ("Processed... 7%\rLatency - Bucket Shrink Logic Invoked \nProcessed...100%\r",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ("Failed to open file: Permission denied\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ("", received);
}

}  // namespace
