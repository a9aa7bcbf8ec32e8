// The profile's background sync: a sync of the profile's descriptor every
// 2 MB written, on a thread of its own with the signals blocked; stopping
// waits for the sync under way and reports the first one that failed.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "dkm_profile_sync.h"

namespace {

constexpr size_t kEvery = static_cast<size_t>(2) << 20;  // bytes between two syncs asked for

// The sync the thread calls: counts the calls, notes the descriptor, the
// thread and its signal mask, fails as the test asks, and may take a while.
std::atomic<int> syncs{0};
std::atomic<int> syncedFd{-1};
std::atomic<bool> onOtherThread{false};
std::atomic<bool> interruptBlocked{false};
std::atomic<bool> slowSyncDone{false};
std::atomic<int> syncDelayMs{0};
std::vector<int> failures;  // errno of call 1, 2, ... (0: succeeds); set before the thread starts
std::thread::id testThread;

int fakeSync(int fd) {
    const int call = syncs.load();
    syncedFd = fd;
    onOtherThread = std::this_thread::get_id() != testThread;
    sigset_t mask;
    (void)pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    interruptBlocked = sigismember(&mask, SIGINT) == 1;
    if (syncDelayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(syncDelayMs.load()));
        slowSyncDone = true;
    }
    const int error = static_cast<size_t>(call) < failures.size() ? failures[call] : 0;
    syncs = call + 1;
    if (error == 0) return 0;
    errno = error;
    return -1;
}

bool waitForSyncs(int count) {
    for (int i = 0; i < 500 && syncs < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return syncs >= count;
}

class ProfileSync : public ::testing::Test {
protected:
    void SetUp() override {
        syncs = 0;
        syncedFd = -1;
        onOtherThread = interruptBlocked = slowSyncDone = false;
        syncDelayMs = 0;
        failures.clear();
        testThread = std::this_thread::get_id();
        dkm_profile_datasync = fakeSync;
    }
    void TearDown() override {
        (void)dkm_profile_sync_stop();
        dkm_profile_datasync = fdatasync;
    }
    static constexpr int kFd = 42;  // never used as a descriptor: the sync is a fake
};

TEST_F(ProfileSync, AsksForASyncEveryTwoMegabytesWritten) {
    ASSERT_TRUE(dkm_profile_sync_start(kFd));
    EXPECT_TRUE(dkm_profile_sync_wrote(kEvery - 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(0, syncs) << "one byte short of 2 MB";
    EXPECT_TRUE(dkm_profile_sync_wrote(1));
    ASSERT_TRUE(waitForSyncs(1));
    EXPECT_EQ(kFd, syncedFd);
    EXPECT_TRUE(onOtherThread) << "the conversion does not wait for the sync";
    EXPECT_TRUE(interruptBlocked) << "signals stay with the thread that converts";

    // The count starts again after each request: 2 MB more in small writes.
    for (size_t written = 0; written < kEvery; written += 4096) EXPECT_TRUE(dkm_profile_sync_wrote(4096));
    ASSERT_TRUE(waitForSyncs(2));
    EXPECT_EQ(0, dkm_profile_sync_stop());
    EXPECT_EQ(2, syncs) << "stopping asks for no sync: the sync at the end does what is left";
}

TEST_F(ProfileSync, StopWaitsForTheSyncUnderWay) {
    syncDelayMs = 200;
    ASSERT_TRUE(dkm_profile_sync_start(kFd));
    EXPECT_TRUE(dkm_profile_sync_wrote(kEvery));
    for (int i = 0; i < 500 && syncedFd != kFd; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(kFd, syncedFd) << "the sync began";
    EXPECT_EQ(0, dkm_profile_sync_stop());
    EXPECT_TRUE(slowSyncDone) << "the descriptor may be closed only once no sync uses it";
}

TEST_F(ProfileSync, StopReportsTheFirstFailure) {
    struct Row {
        std::vector<int> failures;
        int expected;
        const char* note;
    };
    const Row rows[] = {
        {{0, 0, 0}, 0, "every sync succeeded"},
        {{EIO, 0, 0}, EIO, "the first failed, later ones succeeded: the final sync may not see it"},
        {{0, ENOSPC, EIO}, ENOSPC, "two failed: the first is reported"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        syncs = 0;
        failures = row.failures;
        ASSERT_TRUE(dkm_profile_sync_start(kFd));
        for (int k = 1; k <= 3; ++k) {
            EXPECT_TRUE(dkm_profile_sync_wrote(kEvery));
            ASSERT_TRUE(waitForSyncs(k)) << "sync " << k;
        }
        EXPECT_EQ(row.expected, dkm_profile_sync_stop());
    }
}

TEST_F(ProfileSync, WithoutAThreadNothingIsTakenAndANewStartEndsTheOldThread) {
    EXPECT_FALSE(dkm_profile_sync_wrote(kEvery)) << "the writer starts writeback itself then";
    EXPECT_EQ(0, dkm_profile_sync_stop());

    // A new start first ends the sync of the earlier descriptor.
    ASSERT_TRUE(dkm_profile_sync_start(kFd));
    EXPECT_TRUE(dkm_profile_sync_wrote(kEvery));
    ASSERT_TRUE(waitForSyncs(1));
    ASSERT_TRUE(dkm_profile_sync_start(kFd + 1));
    EXPECT_TRUE(dkm_profile_sync_wrote(kEvery));
    ASSERT_TRUE(waitForSyncs(2));
    EXPECT_EQ(kFd + 1, syncedFd);
    EXPECT_EQ(0, dkm_profile_sync_stop());
    EXPECT_FALSE(dkm_profile_sync_wrote(kEvery));
    EXPECT_EQ(0, dkm_profile_sync_stop()) << "stopping twice is harmless";
}

}  // namespace
