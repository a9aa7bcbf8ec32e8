// Log-linear histogram: bucket i below 2^b holds the value i; above, the
// power of two 2^e is split into 2^b buckets of width 2^(e-b).
#include "log_histogram.h"

#include <cmath>

namespace inspect {
namespace {

unsigned top_bit(uint64_t v) {
    return 63u - static_cast<unsigned>(__builtin_clzll(v));
}

}  // namespace

log_histogram::log_histogram(unsigned sub_bits)
    : sub_bits_(sub_bits), sub_(1ull << sub_bits), counts_(sub_ + (64 - sub_bits) * sub_, 0) {}

size_t log_histogram::index(uint64_t value) const {
    if (value < sub_) return static_cast<size_t>(value);
    const unsigned shift = top_bit(value) - sub_bits_;
    return static_cast<size_t>(sub_ + shift * sub_ + ((value >> shift) - sub_));
}

uint64_t log_histogram::bucket_low(size_t i) const {
    if (i < sub_) return i;
    const uint64_t shift = (i - sub_) / sub_;
    return (sub_ + (i - sub_) % sub_) << shift;
}

uint64_t log_histogram::bucket_width(size_t i) const {
    return i < sub_ ? 1 : 1ull << ((i - sub_) / sub_);
}

void log_histogram::add(uint64_t value) {
    ++counts_[index(value)];
    if (count_ == 0 || value < min_) min_ = value;
    if (value > max_) max_ = value;
    ++count_;
}

uint64_t log_histogram::percentile(double p) const {
    if (count_ == 0) return 0;
    uint64_t rank = static_cast<uint64_t>(std::ceil(p / 100.0 * static_cast<double>(count_)));
    if (rank < 1) rank = 1;
    // The top rank is the maximum, which is known exactly.
    if (rank >= count_) return max_;
    uint64_t seen = 0;
    for (size_t i = 0; i < counts_.size(); ++i) {
        seen += counts_[i];
        if (seen < rank) continue;
        const uint64_t mid = bucket_low(i) + bucket_width(i) / 2;
        return mid < min_ ? min_ : (mid > max_ ? max_ : mid);
    }
    return max_;
}

double log_histogram::relative_error() const {
    return std::ldexp(1.0, -static_cast<int>(sub_bits_) - 1);
}

}  // namespace inspect
