// Percentiles from the fixed histogram stay within its stated relative
// error of the exact nearest-rank percentile; small values are exact.
#include "log_histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Measures the histogram's percentiles against reference values. The tests with many values put
// the same numbers in a log_histogram and in a vector, and exact() sorts its own copy of the
// vector and returns the value at rank ceil(p / 100 * n), but at least rank 1. For the values 1 to
// 100, p = 99.9 gives rank 100 and so the value 100. The vector must not be empty and p must not
// exceed 100, or the index falls outside it.
uint64_t exact(std::vector<uint64_t> v, double p) {
    std::sort(v.begin(), v.end());
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
    return v[std::max<size_t>(rank, 1) - 1];
}

TEST(LogHistogram, SmallValuesAreExact) {
    inspect::log_histogram h;
    std::vector<uint64_t> v;
    for (uint64_t i = 1; i <= 100; ++i) {
        h.add(i);
        v.push_back(i);
    }
    for (double p : {1.0, 50.0, 90.0, 99.0, 99.9, 100.0}) EXPECT_EQ(h.percentile(p), exact(v, p)) << p;
    EXPECT_EQ(h.max(), 100u);
    EXPECT_EQ(h.min(), 1u);
}

TEST(LogHistogram, LargeValuesStayWithinTheStatedError) {
    // Both bounds equal 1 / 2^(bits + 1): 7 bits give 1/256, 4 bits give 1/32.
    const struct {
        unsigned bits;
        double bound;
    } rows[] = {{7, 1.0 / 256}, {4, 1.0 / 32}};
    std::mt19937_64 gen(42);
    std::lognormal_distribution<double> dist(8.0, 2.0);  // µs, from 1 to millions
    std::vector<uint64_t> v;
    v.reserve(50001);
    // The cast drops the fraction; adding 1 keeps each value at 1 or more, so the allowed error
    // below is never zero.
    for (int i = 0; i < 50000; ++i) v.push_back(static_cast<uint64_t>(dist(gen)) + 1);
    v.push_back(uint64_t{1} << 62);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bits);
        inspect::log_histogram h(row.bits);
        for (uint64_t x : v) h.add(x);
        EXPECT_DOUBLE_EQ(h.relative_error(), row.bound);
        for (double p : {50.0, 90.0, 99.0, 99.9}) {
            const double want = static_cast<double>(exact(v, p));
            EXPECT_LE(std::fabs(static_cast<double>(h.percentile(p)) - want), want * row.bound) << p;
        }
        EXPECT_EQ(h.percentile(100), uint64_t{1} << 62);
    }
}

TEST(LogHistogram, TheTopRankIsTheExactMaximum) {
    inspect::log_histogram h;
    // For four values, 99.9 gives rank ceil(3.996) = 4, the largest value.
    for (uint64_t v : {2041, 2045, 300, 2042}) h.add(v);
    EXPECT_EQ(h.percentile(99.9), 2045u);  // same bucket as 2041 and 2042
    EXPECT_EQ(h.percentile(100), 2045u);
}

TEST(LogHistogram, EmptyGivesZero) {
    inspect::log_histogram h;
    EXPECT_EQ(h.percentile(50), 0u);
    EXPECT_EQ(h.max(), 0u);
}

}  // namespace
