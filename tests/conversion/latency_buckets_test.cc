// Latency table numbering and fold, and the process-id set.
#include <gtest/gtest.h>

#include "dkm_profiler_reader_priv.h"

namespace {

// Asks for the bucket of chosen seconds and checks the effect on the table of 10000 buckets, the
// interval and the highest bucket used. A second past the table doubles the interval and adds
// buckets 5000 to 9999 onto 0 to 4999, until its bucket exists. This state is global, so the
// fixture sets it up and resets it around each test. The process-id tests do without, as reading
// the count empties their set.
class LatencyBuckets : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, initialize_records()); }
    void TearDown() override { dkm_conversion_reset(); }
    dkm_latency_bucket_t& bucket(int i) { return *dkm_cpu_disk_latency[i]; }
};

TEST_F(LatencyBuckets, IndexIsSecondOverInterval) {
    U32 b = 99;
    ASSERT_TRUE(dkm_latency_bucket_index(12, &b));
    EXPECT_EQ(12u, b);
    EXPECT_EQ(12u, dkm_max_latency_bucket_used);
    ASSERT_TRUE(dkm_latency_bucket_index(3, &b));
    EXPECT_EQ(12u, dkm_max_latency_bucket_used) << "the highest bucket stays";
    // Asking for an index counts no I/O, so one is entered by hand.
    bucket(3).dkm_no_ios_in_bucket = 1;
    EXPECT_EQ(13, dkm_latency_buckets_to_write()) << "buckets 0 to 12, the highest included";
}

TEST_F(LatencyBuckets, NoCompletionMeansNoBucketsToWrite) {
    // A highest bucket of 0 could also mean that bucket 0 was used; without a counted I/O the
    // answer must be 0, not 0 + 1.
    EXPECT_EQ(0, dkm_latency_buckets_to_write());
}

TEST_F(LatencyBuckets, SecondTenThousandFoldsTheTableOnce) {
    bucket(0).dkm_cpu_side_latency = 1;
    bucket(0).dkm_no_ios_in_bucket = 1;
    bucket(5000).dkm_cpu_side_latency = 2;
    bucket(5000).dkm_disk_side_latency = 3;
    bucket(5000).dkm_total_latency = 5;
    bucket(5000).dkm_no_ios_in_bucket = 4;
    bucket(9999).dkm_no_ios_in_bucket = 7;
    testing::internal::CaptureStdout();
    U32 b = 0;
    ASSERT_TRUE(dkm_latency_bucket_index(10000, &b));
    EXPECT_EQ("Latency - Bucket Shrink Logic Invoked \n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(3u, bucket(0).dkm_cpu_side_latency);
    EXPECT_EQ(3u, bucket(0).dkm_disk_side_latency);
    EXPECT_EQ(5u, bucket(0).dkm_total_latency);
    EXPECT_EQ(5u, bucket(0).dkm_no_ios_in_bucket);
    EXPECT_EQ(7u, bucket(4999).dkm_no_ios_in_bucket);
    EXPECT_EQ(0u, bucket(5000).dkm_no_ios_in_bucket);
    EXPECT_EQ(0u, bucket(9999).dkm_no_ios_in_bucket);
    EXPECT_EQ(2, dkm_latency_interval);
    EXPECT_EQ(5000u, dkm_max_latency_bucket_used);
    EXPECT_EQ(5000u, b) << "the I/O goes to second / new interval";
}

TEST_F(LatencyBuckets, FoldsUntilTheBucketExists) {
    testing::internal::CaptureStdout();
    U32 b = 0;
    // 30001 / 2 = 15000 is still past the table, 30001 / 4 = 7500 is not: two folds.
    ASSERT_TRUE(dkm_latency_bucket_index(30001, &b));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(4, dkm_latency_interval);
    EXPECT_EQ(7500u, b);
    EXPECT_EQ(7500u, dkm_max_latency_bucket_used) << "the written section must reach the I/O's bucket";
}

TEST_F(LatencyBuckets, ImpossibleSecondsKeepTheTableAndSkipTheBucket) {
    bucket(1).dkm_no_ios_in_bucket = 1;
    U32 b = 0;
    EXPECT_FALSE(dkm_latency_bucket_index(-3, &b));
    // 20000000000000 / 2^30 is still 18626, past bucket 9999, so this second must be refused
    // before the interval changes.
    EXPECT_FALSE(dkm_latency_bucket_index(20000000000000LL, &b));
    EXPECT_EQ(1, dkm_latency_interval);
    EXPECT_EQ(1u, bucket(1).dkm_no_ios_in_bucket);
}

TEST(TracePids, CountsDistinctNonZeroIdsAndEmptiesOnRead) {
    dkm_add_unique_trace_pid(7);
    dkm_add_unique_trace_pid(9);
    dkm_add_unique_trace_pid(7);
    dkm_add_unique_trace_pid(0);
    EXPECT_EQ(2, dkm_get_total_trace_pid());
    EXPECT_EQ(0, dkm_get_total_trace_pid());
}

TEST(TracePids, HoldsAtMost256Ids) {
    for (int pid = 1; pid <= 257; ++pid) dkm_add_unique_trace_pid(pid);
    EXPECT_EQ(256, dkm_get_total_trace_pid());
}

}  // namespace
