// Fixed-size histogram of non-negative integers (service times in µs) with
// buckets that widen logarithmically: exact below 2^SubBits, then 2^SubBits
// buckets per power of two. A percentile is read as the middle of its
// bucket, so its relative error is at most 2^-(SubBits+1): 1/256 (0.4 %)
// for SubBits 7. The maximum and minimum are kept exactly.
#ifndef VIEWER_LOG_HISTOGRAM_H
#define VIEWER_LOG_HISTOGRAM_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace inspect {

class log_histogram {
public:
    explicit log_histogram(unsigned sub_bits = 7);

    void add(uint64_t value);
    uint64_t count() const { return count_; }
    uint64_t min() const { return count_ ? min_ : 0; }
    uint64_t max() const { return max_; }
    // Value at percentile p (0 < p <= 100) by nearest rank; 0 when empty.
    uint64_t percentile(double p) const;
    // Relative error bound of percentile() for values of 2^sub_bits and more.
    double relative_error() const;

    // Bucket access for drawing the distribution.
    size_t buckets() const { return counts_.size(); }
    uint64_t bucket_count(size_t i) const { return counts_[i]; }
    uint64_t bucket_low(size_t i) const;
    uint64_t bucket_width(size_t i) const;

private:
    size_t index(uint64_t value) const;

    unsigned sub_bits_;
    uint64_t sub_;  // buckets per power of two
    std::vector<uint64_t> counts_;
    uint64_t count_ = 0;
    uint64_t min_ = 0;
    uint64_t max_ = 0;
};

}  // namespace inspect

#endif
