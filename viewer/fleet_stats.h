// A set of profiles as one workload: per host totals and service times, the
// size classes and read/write mix of all of them, and I/Os and bytes per
// cell of one wall-clock axis, from which the busiest window is found. One
// streaming pass per profile; memory grows with the number of hosts and the
// axis cells (at most kMaxCells per host), never with the records.
#ifndef VIEWER_FLEET_STATS_H
#define VIEWER_FLEET_STATS_H

#include <cstdint>
#include <string>
#include <vector>

#include "dkm_profile_layout.h"
#include "fleet_host.h"
#include "log_histogram.h"
#include "profile_account.h"
#include "profile_source.h"

namespace inspect {

// Cells of the wall-clock axis: 1 ms wide at first, ten times wider each
// time the axis would need more than this many.
constexpr size_t kMaxCells = 20000;
// Busiest window when no other length is asked for: 5 minutes.
constexpr double kDefaultWindowSeconds = 300.0;

struct host_stats {
    std::string name;
    profile_info info;
    clock_record clock;
    walk_counts counts;
    profile_account account;
    uint64_t ios = 0;
    uint64_t reads = 0;
    uint64_t writes = 0;
    uint64_t read_bytes = 0;
    uint64_t write_bytes = 0;
    uint64_t first_ms = 0;  // earliest issue, ms from the start of the host's trace
    uint64_t last_ms = 0;   // latest completion
    log_histogram service{7};
    uint64_t service_sum_us = 0;
    // Wall clock of the host's trace time 0, ms since the epoch: the header's
    // start time corrected by the clock offset.
    int64_t origin_ms = 0;
    std::vector<uint64_t> cell_ios, cell_bytes;  // per axis cell; empty when not alignable

    // Seconds from the first issue to the last completion; at least 1 ms.
    double span_seconds() const;
    double iops() const;
    double mb_per_s() const;
};

// The busiest window of the axis by one measure, with each host's part.
struct window_peak {
    size_t first_cell = 0;
    size_t cells = 0;
    uint64_t ios = 0;
    uint64_t bytes = 0;
    std::vector<uint64_t> host_ios, host_bytes;  // in hosts order
};

struct fleet_stats {
    std::vector<host_stats> hosts;  // in command-line order
    uint64_t read_count[DKM_SIZE_CLASSES] = {};
    uint64_t write_count[DKM_SIZE_CLASSES] = {};
    uint64_t read_size_bytes[DKM_SIZE_CLASSES] = {};
    uint64_t write_size_bytes[DKM_SIZE_CLASSES] = {};
    int64_t origin_ms = 0;  // wall clock of cell 0, ms since the epoch
    uint64_t cell_ms = 1;
    size_t cells = 0;  // axis length; 0 when no host is alignable
    double window_asked_s = kDefaultWindowSeconds;
    window_peak by_iops, by_bytes;

    size_t alignable_hosts() const;
    double window_seconds(const window_peak& w) const;
    uint64_t total_ios() const;
    double total_iops() const;      // sum of the hosts' rates
    double total_mb_per_s() const;  // sum of the hosts' rates
};

// Reads every profile once; false with `error` naming the first that cannot
// be opened. `window_s` is the busiest window's length in seconds.
bool collect_fleet(const std::vector<std::string>& paths, double window_s, fleet_stats* fleet,
                   std::string* error);

}  // namespace inspect

#endif
