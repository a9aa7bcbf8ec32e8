// Test fixture of the profile writer: a request in a scratch folder, records,
// buckets, the diagnostic log, and helpers that lay out expected profile bytes.
#ifndef DKM_TEST_WRITER_FIXTURE_H
#define DKM_TEST_WRITER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dkm_conversion_state.h"
#include "dkm_profiler_converter.h"
#include "dkm_profiler_writer.h"
#include "dkm_profiler_writer_priv.h"
#include "ksq_cli_exit_criteria.h"
#include "ksq_reset.h"
#include "ksq_trace.h"
#include "test_support.h"

namespace dkmtest {

// Request times that differ: the header keeps them as they are.
constexpr time_t kStart = 1362387903;
constexpr time_t kEnd = 1362388023;

class WriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The whole conversion state, not only the writer's: the profiler mode
        // decides whether the profile gets its background sync.
        dkm_conversion_reset();
        ksq_infra_reset_for_test();
        ksq_trace_init(4);
        ASSERT_EQ(ksq_trace_set_file(dir_.file("dkmp.log").c_str()), 0);
    }
    void TearDown() override {
        dkm_writer_reset_for_test();
        ksq_trace_reset_for_test();
    }

    // Fills the request: devices as {name, GB}; the profile lands in the scratch folder.
    void request(const std::vector<std::pair<std::string, int>>& devices,
                 const std::string& name = "run1.dt") {
        memset(&inp_, 0, sizeof inp_);
        for (size_t i = 0; i < devices.size(); ++i) {
            snprintf(names_[i], sizeof names_[i], "%s", devices[i].first.c_str());
            devList_[i] = names_[i];
            inp_.dev_size_list[i] = devices[i].second;
        }
        inp_.dev_list = devList_;
        inp_.dev_num = static_cast<U32>(devices.size());
        path_ = dir_.file(name);
        snprintf(traceName_, sizeof traceName_, "%s", path_.c_str());
        inp_.trace_name = traceName_;
        inp_.start_time = kStart;
        inp_.end_time = kEnd;
        snprintf(inp_.desc_value, sizeof inp_.desc_value, "nightly build");
        snprintf(inp_.cfg_type, sizeof inp_.cfg_type, "das");
    }

    static dkm_io_record_t rec(S32 dev, U64 lba, U32 blocks, char type, U64 start = 0, U64 service = 0,
                               U32 pid = 1234, const char* pname = "NULL", S32 qd = 0, U16 cpu = 0) {
        dkm_io_record_t r{};
        r.device_id = dev;
        r.start_lba = lba;
        r.number_of_blocks = blocks;
        r.event_type = type;
        r.start_time = start;
        r.service_time = service;
        r.process_id = pid;
        snprintf(r.process_name, sizeof r.process_name, "%s", pname);
        r.QD = qd;
        r.cpu = cpu;
        return r;
    }

    static S32 batch(std::vector<dkm_io_record_t>& records) {
        std::vector<dkm_io_record_t*> list;
        list.reserve(records.size());
        for (auto& r : records) list.push_back(&r);
        return dkm_writer_process_record_list(list.data(), static_cast<U32>(list.size()), 0);
    }

    static dkm_latency_bucket_t bucket(U64 cpu, U64 disk, U64 total, U64 ios, S32 bandwidth = 0) {
        dkm_latency_bucket_t b{};
        b.dkm_cpu_side_latency = cpu;
        b.dkm_disk_side_latency = disk;
        b.dkm_total_latency = total;
        b.dkm_no_ios_in_bucket = ios;
        b.dkm_bandwidth = bandwidth;
        return b;
    }

    static S32 latency(std::vector<dkm_latency_bucket_t>& buckets, S32 used, S32 interval, S32 threads) {
        std::vector<dkm_latency_bucket_t*> list;
        list.reserve(buckets.size());
        for (auto& b : buckets) list.push_back(&b);
        return dkm_writer_latency_buckets(list.data(), used, interval, threads);
    }

    // Runs the three finishing operations, each expected to succeed; returns the profile.
    std::string finish(std::vector<dkm_latency_bucket_t> buckets = {}, S32 used = 0, S32 interval = 1,
                       S32 threads = 1) {
        EXPECT_GE(latency(buckets, used, interval, threads), 0);
        return complete();
    }
    // The header and VD operations alone, each expected to succeed; returns the profile.
    std::string complete() {
        EXPECT_EQ(dkm_writer_update_header(), 0);
        EXPECT_EQ(dkm_writer_update_vd_header(), 0);
        return readFile(path_);
    }

    // The bytes of the profile being written (its temporary file); empty when none is.
    static std::string partial() {
        const char* path = dkm_writer_partial_path();
        return path ? dkmtest::readFile(path) : std::string();
    }

    std::string logText() {
        ksq_trace_flush();
        return readFile(dir_.file("dkmp.log"));
    }

    TempDir dir_;
    dkm_converter_inp_t inp_{};
    char names_[DKM_MAX_DEVICES][DKM_DEV_NAME_SIZE]{};
    char* devList_[DKM_MAX_DEVICES]{};
    char traceName_[DKM_PATH_SIZE + 5]{};
    std::string path_;
};

// A line followed by zero bytes up to the size of its region.
inline std::string region(const std::string& line, size_t size) {
    std::string bytes = line;
    bytes.resize(size, '\0');
    return bytes;
}

// Megabyte columns: each value right-aligned in 30 characters, then ", ".
inline std::string mb(const char* value) {
    return std::string(30 - strlen(value), ' ') + value + ", ";
}
inline std::string mbZeros(int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += mb("0.00");
    return s;
}

}  // namespace dkmtest

#endif
