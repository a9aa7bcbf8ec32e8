// Opens a profile for reading its contents: the header and VD values, then
// the record and latency lines streamed one at a time. Unlike the check it
// keeps going over lines it cannot read and only counts them.
#ifndef VIEWER_PROFILE_SOURCE_H
#define VIEWER_PROFILE_SOURCE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "profile_lines.h"

namespace inspect {

struct device_info {
    std::string name;
    int64_t capacity_gb = 0;
};

struct profile_info {
    std::string path;
    std::string description;
    std::string trace_name;
    std::string storage_type;
    int64_t start_time = 0;  // seconds since the epoch
    int64_t end_time = 0;
    int64_t num_of_events = 0;
    int64_t latency_interval = 1;  // seconds per latency bucket
    int64_t latency_used = 0;
    int64_t total_threads = 0;
    int64_t avg_cpu_lat = 0;  // µs per bucket, as the header gives them
    int64_t avg_disk_lat = 0;
    int64_t avg_qd = 0;
    uint64_t record_offset = 0;
    std::vector<device_info> devices;
};

struct latency_values {
    uint64_t cpu_us = 0;
    uint64_t disk_us = 0;
    uint64_t ios = 0;
    uint64_t total_us = 0;
    int64_t iops = 0;
    double qd = 0.0;
};

struct walk_counts {
    uint64_t records = 0;
    uint64_t latency_lines = 0;
    uint64_t unreadable_lines = 0;  // lines of neither kind, or cut by the end of the file
};

class profile_source {
public:
    // False with `error` set when the file cannot be read or is no profile.
    bool open(const std::string& path, std::string* error);
    const profile_info& info() const { return info_; }
    // Streams the lines behind the VD region in file order.
    walk_counts walk(const std::function<void(const record_line&)>& on_record,
                     const std::function<void(const latency_values&)>& on_latency);

private:
    struct closer {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<FILE, closer> file_;
    profile_info info_;
};

}  // namespace inspect

#endif
