// The workload over time, for the report's charts, from a second streaming
// pass once the span is known: per-device read and write I/Os and bytes in
// at most kMaxBins time bins, service-time percentiles per bin, and LBA
// points reduced to at most kMaxPoints.
#ifndef VIEWER_TIME_PROFILE_H
#define VIEWER_TIME_PROFILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "log_histogram.h"
#include "profile_stats.h"

namespace inspect {

constexpr size_t kMaxBins = 200;
constexpr size_t kMaxPoints = 20000;
// Devices charted one panel each: the busiest ones.
constexpr size_t kMaxPanels = 8;
// Per-bin service histograms: 16 buckets per power of two (within 3.2 %).
constexpr unsigned kBinHistogramBits = 4;

struct lba_point {
    double seconds;  // issue time from the first record
    uint64_t lba;
    bool read;
};

struct device_series {
    size_t device = 0;  // index in the profile
    std::vector<uint64_t> read_ios, write_ios, read_bytes, write_bytes;
    std::vector<lba_point> points;
    // Point reduction: with more I/Os than its share of points, the device
    // keeps one I/O of each cell of a time x LBA grid, per direction, drawn
    // uniformly from the cell's I/Os (reservoir sampling of one), so that
    // busy cells do not all show their earliest I/O at their left edge.
    bool gridded = false;
    size_t grid_t = 0, grid_l = 0;
    std::vector<int32_t> cell;   // index into points, or -1
    std::vector<uint32_t> hits;  // I/Os seen per cell
    uint64_t random = 0x9e3779b97f4a7c15ull;
};

struct time_profile {
    uint64_t t0_ms = 0;
    uint64_t bin_ms = 1;  // 1, 2 or 5 times a power of ten
    size_t bins = 1;
    std::vector<device_series> devices;  // the charted devices, in profile order
    std::vector<log_histogram> service;  // all devices, per bin
    size_t hidden_devices = 0;
    double seconds(size_t bin) const { return static_cast<double>(bin * bin_ms) / 1000.0; }
};

bool collect_time_profile(const std::string& path, const profile_stats& stats, time_profile* tp,
                          std::string* error);

// The charted devices: at most kMaxPanels, the busiest, in profile order.
std::vector<size_t> charted_devices(const profile_stats& stats);

}  // namespace inspect

#endif
