// The workload of a profile in fixed memory: per device totals, size and
// alignment distributions, LBA range, sequential share, service-time
// percentiles and the busiest processes; the capture's time span; the
// latency buckets. One streaming pass over the record and latency lines.
#ifndef VIEWER_PROFILE_STATS_H
#define VIEWER_PROFILE_STATS_H

#include <cstdint>
#include <string>
#include <vector>

#include "dkm_profile_layout.h"
#include "log_histogram.h"
#include "profile_account.h"
#include "profile_source.h"
#include "top_processes.h"

namespace inspect {

struct device_stats {
    uint64_t ios = 0;
    uint64_t reads = 0;
    uint64_t writes = 0;
    uint64_t other = 0;  // event types that are neither read nor write
    uint64_t read_bytes = 0;
    uint64_t write_bytes = 0;
    uint64_t read_count[DKM_SIZE_CLASSES] = {};
    uint64_t write_count[DKM_SIZE_CLASSES] = {};
    uint64_t read_size_bytes[DKM_SIZE_CLASSES] = {};
    uint64_t write_size_bytes[DKM_SIZE_CLASSES] = {};
    uint64_t read_align[DKM_ALIGN_CLASSES] = {};
    uint64_t write_align[DKM_ALIGN_CLASSES] = {};
    uint64_t min_lba = 0;     // 512-byte blocks
    uint64_t max_lba = 0;     // end of the highest I/O
    uint64_t sequential = 0;  // I/Os starting where the device's previous one ended
    uint64_t next_lba = 0;
    uint64_t service_sum_us = 0;
    log_histogram service{7};
    log_histogram read_service{7};
    log_histogram write_service{7};
    top_processes processes;
};

// Shown latency buckets are capped: the profiler writes at most 10000.
constexpr size_t kMaxLatencyBuckets = 10000;

struct profile_stats {
    profile_info info;
    walk_counts counts;
    profile_account account;  // what the capture left out, from the file beside the profile
    std::vector<device_stats> devices;
    uint64_t first_ms = 0;  // earliest issue time, ms from the start of the trace
    uint64_t last_ms = 0;   // latest completion
    std::vector<latency_values> latency;
    uint64_t latency_dropped = 0;  // buckets beyond kMaxLatencyBuckets

    // Seconds from the first issue to the last completion; at least 1 ms.
    double span_seconds() const;
    uint64_t total_ios() const;
};

// Reads the whole profile once; false with `error` when it cannot be opened.
bool collect_stats(const std::string& path, profile_stats* stats, std::string* error);

// Size class labels ("<=512B", "<=4K", ...) and alignment labels ("512B", ...).
const char* size_class_label(size_t c);
const char* align_class_label(size_t c);
// Largest size of a class in bytes (0 for the open last class).
uint64_t size_class_max_bytes(size_t c);

}  // namespace inspect

#endif
