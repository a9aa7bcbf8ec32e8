// The writing thread of the record batches: batches reach the profile in the
// order handed over and their progress is shown once each is written; the
// thread wakes for waiting batches and for the end; what the line loop logs
// waits for the batches before it; a batch that cannot be written stops the
// later ones and puts the account back to where it stood at its hand-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "conversion/writer_fixture.h"
#include "dkm_batch_writer.h"
#include "dkm_conversion_notice.h"
#include "dkm_conversion_state.h"
#include "dkm_err.h"
#include "dkm_trace_account.h"
#include "ksq_trace.h"

namespace {

constexpr U32 kPerBatch = 10;
constexpr float kTraceBytes = 1000;  // the progress of batch k at position 10 * k is k %

std::vector<float> progressShown;

void recordProgress(float percent) {
    progressShown.push_back(percent);
}

const dkm_notice_sink_t kRecordingSink = {recordProgress, [] {}, [](const char*) {},
                                          [](const char*, const char*) {}};

class BatchWriter : public dkmtest::WriterTest {
protected:
    void SetUp() override {
        dkmtest::WriterTest::SetUp();
        ksq_trace_init(KSQ_LOG_PROGRESS);  // the thread runs only below the detail level
        request({{"sda", 100}});
        ASSERT_EQ(0, dkm_writer_vd_initialise(&inp_));
        for (U32 i = 0; i < DKM_MAX_RECORDS; ++i) {
            savedSlots_[i] = dkm_io_record_list[i];
            dkm_io_record_list[i] = &slots_[i];
        }
        progressShown.clear();
        dkm_set_notice_sink(&kRecordingSink);
        dkm_trace_file_end = kTraceBytes;
    }
    void TearDown() override {
        dkm_batch_writer_stop(writer_);
        dkm_batch_writer_lazy = false;
        dkm_set_notice_sink(nullptr);
        dkm_trace_file_end = 0;
        for (U32 i = 0; i < DKM_MAX_RECORDS; ++i) dkm_io_record_list[i] = savedSlots_[i];
        dkmtest::WriterTest::TearDown();
    }

    // The LBA of record i of batch k: every batch's lines have the same length.
    static U64 lba(int batch, U32 i) { return 100000 + 100 * static_cast<U64>(batch) + i; }

    // Fills the record slots with batch k, counts its records in the account
    // as the line loop does, and hands it over at position 10 * k. The slots
    // are overwritten right after: the writer must have copied them.
    bool handOver(int batch) {
        for (U32 i = 0; i < kPerBatch; ++i) {
            slots_[i] = rec(0, lba(batch, i), 8, 'R', 10 * static_cast<U64>(batch) + i, 100);
            dkm_account_record(0);
        }
        const bool taken = dkm_batch_writer_submit(writer_, kPerBatch, 10LL * batch);
        for (U32 i = 0; i < kPerBatch; ++i) slots_[i] = rec(0, 999999, 8, 'W');
        return taken;
    }

    // The LBAs of the record lines in the profile being written.
    static std::vector<U64> lbasWritten() {
        const std::string bytes = partial();
        const size_t start = static_cast<size_t>(dkm_writer_header->event_start_offset);
        std::vector<U64> lbas;
        for (size_t at = start; at < bytes.size();) {
            const size_t end = bytes.find('\n', at);
            if (end == std::string::npos) break;  // a line cut short by a failed write
            lbas.push_back(std::strtoull(bytes.c_str() + at, nullptr, 10));
            at = end + 1;
        }
        return lbas;
    }

    static std::vector<U64> lbasOf(int firstBatch, int batches) {
        std::vector<U64> lbas;
        for (int k = firstBatch; k < firstBatch + batches; ++k)
            for (U32 i = 0; i < kPerBatch; ++i) lbas.push_back(lba(k, i));
        return lbas;
    }

    // The progress the batches 0..batches-1 show, as the conversion computes it.
    static std::vector<float> progressOf(int batches) {
        std::vector<float> shown;
        shown.reserve(static_cast<size_t>(batches));
        for (int k = 0; k < batches; ++k) shown.push_back(static_cast<float>(10 * k) / kTraceBytes * 100.0f);
        return shown;
    }

    // Waits up to five seconds for the profile to hold `records` record lines.
    static bool waitForRecords(size_t records) {
        for (int i = 0; i < 500; ++i) {
            if (lbasWritten().size() >= records) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Starts a lazy writer: from its start, its thread writes nothing until it is waited for.
    void startLazy() {
        dkm_batch_writer_lazy = true;
        writer_ = dkm_batch_writer_start();
        ASSERT_NE(nullptr, writer_);
    }

    dkm_batch_writer* writer_ = nullptr;
    dkm_io_record_t slots_[DKM_MAX_RECORDS]{};
    dkm_io_record_t* savedSlots_[DKM_MAX_RECORDS]{};
};

TEST_F(BatchWriter, BatchesReachTheProfileInTheOrderHandedOver) {
    struct Row {
        bool lazy;
        int batches;
        const char* note;
    };
    const Row rows[] = {
        {false, 3, "fewer batches than slots, written as they come"},
        {false, 20, "the ring goes round more than twice"},
        {true, 20, "written only when the line loop waits: the ring fills up every time"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        dkm_writer_reset_for_test();
        ASSERT_EQ(0, dkm_writer_vd_initialise(&inp_));
        progressShown.clear();
        dkm_batch_writer_lazy = row.lazy;
        writer_ = dkm_batch_writer_start();
        ASSERT_NE(nullptr, writer_);
        for (int k = 0; k < row.batches; ++k) ASSERT_TRUE(handOver(k)) << k;
        ASSERT_TRUE(dkm_batch_writer_drain(writer_));
        EXPECT_EQ(lbasOf(0, row.batches), lbasWritten());
        EXPECT_EQ(progressOf(row.batches), progressShown) << "each batch's progress once, in order";
        dkm_batch_writer_stop(writer_);
        writer_ = nullptr;
    }
}

TEST_F(BatchWriter, ABatchWithoutPositionShowsNoProgress) {
    writer_ = dkm_batch_writer_start();
    ASSERT_NE(nullptr, writer_);
    ASSERT_TRUE(handOver(1));
    slots_[0] = rec(0, 5000, 8, 'R');
    ASSERT_TRUE(dkm_batch_writer_submit(writer_, 1, -1));
    ASSERT_TRUE(handOver(2));
    ASSERT_TRUE(dkm_batch_writer_drain(writer_));
    EXPECT_EQ((std::vector<float>{progressOf(3)[1], progressOf(3)[2]}), progressShown);
    EXPECT_EQ(21u, lbasWritten().size());
}

TEST_F(BatchWriter, WaitingBatchesAreWrittenWithoutTheLineLoopWaiting) {
    writer_ = dkm_batch_writer_start();
    ASSERT_NE(nullptr, writer_);
    ASSERT_TRUE(handOver(0));
    EXPECT_TRUE(waitForRecords(kPerBatch)) << "a single batch waits a short while, not until the end";
    for (int k = 1; k <= 4; ++k) ASSERT_TRUE(handOver(k));
    EXPECT_TRUE(waitForRecords(size_t{5} * kPerBatch)) << "four waiting batches wake the thread";
    EXPECT_EQ(lbasOf(0, 5), lbasWritten());
}

TEST_F(BatchWriter, LazyThreadWritesOnlyWhenTheLineLoopWaits) {
    startLazy();
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(handOver(k));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(lbasWritten().empty());
    EXPECT_TRUE(progressShown.empty()) << "no progress before its batch is written";
    EXPECT_TRUE(dkm_batch_writer_may_show()) << "the line loop may show once the batches are written";
    EXPECT_EQ(lbasOf(0, 5), lbasWritten());
    EXPECT_EQ(progressOf(5), progressShown);
}

TEST_F(BatchWriter, StopWritesWhatWasHandedOverAndWakesASleepingThread) {
    struct Row {
        int batches;
        const char* note;
    };
    const Row rows[] = {
        {0, "nothing handed over: the sleeping thread is woken to end"},
        {3, "batches still waiting are written first"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        dkm_writer_reset_for_test();
        ASSERT_EQ(0, dkm_writer_vd_initialise(&inp_));
        dkm_batch_writer_lazy = true;  // the thread sleeps until it is woken
        writer_ = dkm_batch_writer_start();
        ASSERT_NE(nullptr, writer_);
        for (int k = 0; k < row.batches; ++k) ASSERT_TRUE(handOver(k));
        dkm_batch_writer_stop(writer_);
        writer_ = nullptr;
        EXPECT_EQ(lbasOf(0, row.batches), lbasWritten());
    }
    dkm_batch_writer_stop(nullptr);
}

TEST_F(BatchWriter, TheLineLoopsLogWaitsForTheBatchesOtherThreadsDoNot) {
    startLazy();
    ASSERT_TRUE(handOver(0));
    ASSERT_TRUE(handOver(1));

    std::thread other([] { ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_FAILURE, "from another thread\n"); });
    other.join();
    EXPECT_TRUE(lbasWritten().empty()) << "another thread's message does not wait";

    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_FAILURE, "from the line loop\n");
    EXPECT_EQ(lbasOf(0, 2), lbasWritten()) << "the line loop's message comes after the batches before it";
    EXPECT_EQ(progressOf(2), progressShown);

    dkm_batch_writer_stop(writer_);
    writer_ = nullptr;
    const std::string log = logText();
    EXPECT_NE(std::string::npos, log.find("from another thread\n"));
    EXPECT_NE(std::string::npos, log.find("from the line loop\n"));
    EXPECT_TRUE(dkm_batch_writer_may_show()) << "without a writer the line loop shows at once";
}

TEST_F(BatchWriter, AFailedWriteStopsTheLaterBatchesAndRestoresTheAccount) {
    for (bool lazy : {false, true}) {
        SCOPED_TRACE(lazy ? "batches held until the line loop waits" : "batches written as they come");
        dkm_writer_reset_for_test();
        ASSERT_EQ(0, dkm_writer_vd_initialise(&inp_));
        dkm_account_reset(DKM_LINUX, nullptr, 0);
        progressShown.clear();
        const size_t logStart = logText().size();
        dkm_batch_writer_lazy = lazy;
        writer_ = dkm_batch_writer_start();
        ASSERT_NE(nullptr, writer_);

        // Two batches give the length of one; the profile may then grow by
        // two and a half more: batch 4 is cut short.
        ASSERT_TRUE(handOver(0));
        ASSERT_TRUE(dkm_batch_writer_drain(writer_));
        const size_t one = partial().size();
        ASSERT_TRUE(handOver(1));
        ASSERT_TRUE(dkm_batch_writer_drain(writer_));
        const size_t two = partial().size();
        const size_t batchBytes = two - one;
        int handed = 2;
        bool drained;
        {
            dkmtest::FileSizeLimit cap(two + 2 * batchBytes + batchBytes / 2);
            while (handed < 12 && handOver(handed)) ++handed;
            drained = dkm_batch_writer_drain(writer_);
        }
        EXPECT_FALSE(drained);
        EXPECT_FALSE(dkm_batch_writer_may_show()) << "nothing after the failed batch is shown";
        EXPECT_FALSE(handOver(handed + 1)) << "no batch is taken after a failure";
        EXPECT_EQ(std::string::npos, logText().find("Error While Writing", logStart))
            << "the thread never logs";

        EXPECT_EQ(DKM_ERR_DISK_NO_SPACE, dkm_batch_writer_fail(writer_));
        EXPECT_EQ(5 * kPerBatch, dkm_account_lines(DKM_LINE_RECORD))
            << "the account as it stood when batch 4 was handed over: its own lines, none after";
        // Batches 0 to 3 whole, the lines of batch 4 that fitted, nothing of any later batch.
        const std::vector<U64> written = lbasWritten();
        const std::vector<U64> upToBatch4 = lbasOf(0, 5);
        ASSERT_GE(written.size(), 4 * kPerBatch);
        ASSERT_LT(written.size(), 5 * kPerBatch);
        EXPECT_TRUE(std::equal(written.begin(), written.end(), upToBatch4.begin()));
        EXPECT_EQ(progressOf(4), progressShown);
        const std::string log = logText().substr(logStart);
        EXPECT_NE(std::string::npos, log.find("Error While Writing to File \n")) << log;
        EXPECT_NE(std::string::npos, log.find("File too large")) << log;
        dkm_batch_writer_stop(writer_);
        writer_ = nullptr;
        EXPECT_TRUE(dkm_batch_writer_may_show()) << "the next writer starts afresh";
    }
}

}  // namespace
