// Small profiles whose every record the test knows, written by the real
// profile writer in-process, and the bundled sample converted by the real
// profiler executable.
#ifndef VIEWER_TEST_PROFILE_MAKER_H
#define VIEWER_TEST_PROFILE_MAKER_H

#include <string>
#include <utility>
#include <vector>

#include "dkm_profiler_converter.h"

namespace inspecttest {

struct made_profile {
    std::vector<std::pair<std::string, int>> devices{{"sda", 500}};
    std::vector<dkm_io_record_t> records;
    std::vector<dkm_latency_bucket_t> buckets;
    int interval = 1;
    int threads = 1;
    std::string description = "made by a test";
    long long start_time = 1700000000;  // header start, seconds since the epoch; the end is 60 s later
};

dkm_io_record_t rec(int dev, unsigned long long lba, unsigned blocks, char type,
                    unsigned long long start_ms = 0, unsigned long long service_us = 0, unsigned pid = 100,
                    const char* pname = "NULL");
dkm_latency_bucket_t bucket(unsigned long long cpu, unsigned long long disk, unsigned long long ios);

// Latency buckets as the conversion fills them from these completions: per
// completion second, the service time on the disk side.
std::vector<dkm_latency_bucket_t> buckets_for(const std::vector<dkm_io_record_t>& records, int interval = 1);

// Writes the profile to path (".dt" included); false when the writer failed.
bool write_profile(const std::string& path, const made_profile& p);

// Converts the bundled two-disk sample with the profiler into dir/sample.dt.
std::string make_sample_profile(const std::string& dir);

// Converts the bundled xperf text sample into dir/xperf.dt.
std::string make_xperf_profile(const std::string& dir);

// Path of the zelvo-inspect executable of this build.
std::string inspector();

}  // namespace inspecttest

#endif
