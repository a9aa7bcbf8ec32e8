// Writes test profiles through the profile writer's own operations.
#include "profile_maker.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "dkm_profiler_writer.h"
#include "test_support.h"

namespace inspecttest {

// Builds records and latency buckets in memory and turns them into profile files, either through
// the profile writer inside the test process or by running the profiler executable on a bundled
// trace. write_profile follows a fixed order: reset the writer, initialise the device lines, pass
// the records in batches, pass the latency buckets, then update both headers, whose totals depend
// on what came before. Its input block lives in static storage shared by all calls, so calls must
// not overlap. The records and buckets come from rec, bucket and buckets_for, which start from
// zeroed structures.
dkm_io_record_t rec(int dev, unsigned long long lba, unsigned blocks, char type, unsigned long long start_ms,
                    unsigned long long service_us, unsigned pid, const char* pname) {
    dkm_io_record_t r{};
    r.device_id = dev;
    r.start_lba = lba;
    r.number_of_blocks = blocks;
    r.event_type = type;
    r.start_time = start_ms;
    r.service_time = service_us;
    r.process_id = pid;
    // snprintf cuts a name that is too long and still ends it with a zero byte.
    std::snprintf(r.process_name, sizeof r.process_name, "%s", pname);
    return r;
}

dkm_latency_bucket_t bucket(unsigned long long cpu, unsigned long long disk, unsigned long long ios) {
    dkm_latency_bucket_t b{};
    b.dkm_cpu_side_latency = cpu;
    b.dkm_disk_side_latency = disk;
    // The total is derived here, so the two sides add up to it in each bucket made this way.
    b.dkm_total_latency = cpu + disk;
    b.dkm_no_ios_in_bucket = ios;
    return b;
}

std::vector<dkm_latency_bucket_t> buckets_for(const std::vector<dkm_io_record_t>& records, int interval) {
    std::vector<dkm_latency_bucket_t> buckets;
    for (const dkm_io_record_t& r : records) {
        // Start is in milliseconds and service time in microseconds. A start of 12,000 ms and
        // 7,000,000 us of service complete at second 19, which is bucket 9 for an interval of 2.
        // The interval must not be zero.
        const size_t b = static_cast<size_t>((r.start_time + r.service_time / 1000) / 1000 / interval);
        // Growing to b + 1 also creates zeroed buckets for any interval skipped on the way.
        if (buckets.size() <= b) buckets.resize(b + 1, dkm_latency_bucket_t{});
        buckets[b].dkm_disk_side_latency += r.service_time;
        buckets[b].dkm_total_latency += r.service_time;
        buckets[b].dkm_no_ios_in_bucket += 1;
    }
    return buckets;
}

bool write_profile(const std::string& path, const made_profile& p) {
    dkm_writer_reset_for_test();
    // The input block holds pointers into these arrays, and static storage keeps them valid after
    // the function returns. At most DKM_MAX_DEVICES devices fit.
    static char names[DKM_MAX_DEVICES][DKM_DEV_NAME_SIZE];
    static char* list[DKM_MAX_DEVICES];
    static char trace_name[DKM_PATH_SIZE + 4];
    static dkm_converter_inp_t inp;
    // Without this, device sizes from an earlier, larger profile would remain in the static block.
    std::memset(&inp, 0, sizeof inp);
    for (size_t i = 0; i < p.devices.size(); ++i) {
        std::snprintf(names[i], sizeof names[i], "%s", p.devices[i].first.c_str());
        list[i] = names[i];
        inp.dev_size_list[i] = p.devices[i].second;
    }
    inp.dev_list = list;
    inp.dev_num = static_cast<U32>(p.devices.size());
    std::snprintf(trace_name, sizeof trace_name, "%s", path.c_str());
    inp.trace_name = trace_name;
    inp.start_time = static_cast<time_t>(p.start_time);
    inp.end_time = static_cast<time_t>(p.start_time + 60);
    std::snprintf(inp.desc_value, sizeof inp.desc_value, "%s", p.description.c_str());
    std::snprintf(inp.cfg_type, sizeof inp.cfg_type, "san");
    if (dkm_writer_vd_initialise(&inp) != 0) return false;
    // The writer takes non-const pointers, so it works on a copy and the caller's profile stays
    // untouched.
    std::vector<dkm_io_record_t> records = p.records;
    for (size_t at = 0; at < records.size(); at += 100) {
        std::vector<dkm_io_record_t*> batch;
        for (size_t i = at; i < records.size() && i < at + 100; ++i) batch.push_back(&records[i]);
        if (dkm_writer_process_record_list(batch.data(), static_cast<U32>(batch.size()), 0) != 0)
            return false;
    }
    std::vector<dkm_latency_bucket_t> buckets = p.buckets;
    std::vector<dkm_latency_bucket_t*> table;
    table.reserve(buckets.size());
    for (auto& b : buckets) table.push_back(&b);
    // Only a negative result means failure here, unlike the other writer calls, where any nonzero
    // value does.
    if (dkm_writer_latency_buckets(table.data(), static_cast<S32>(table.size()), p.interval, p.threads) < 0)
        return false;
    const bool ok = dkm_writer_update_header() == 0 && dkm_writer_update_vd_header() == 0;
    dkm_writer_reset_for_test();
    return ok;
}

std::string make_sample_profile(const std::string& dir) {
    const std::string linux_dir = dkmtest::sourcePath("examples/linux");
    dkmtest::runProgram(
        {DKM_EXE_PATH, "-D", "/dev/sda:/dev/sdb", "-CFG", "das", "-SZ", "500:250", "-T", "Linux", "-P",
         linux_dir + "/partitions.txt", "-I", linux_dir + "/blktrace-sample.txt", "-O", "sample"},
        dir, "bundled sample, two disks\n");
    return dir + "/sample.dt";
}

std::string make_xperf_profile(const std::string& dir) {
    dkmtest::runProgram({DKM_EXE_PATH, "-D", "disk0:disk1", "-CFG", "san", "-SZ", "500:500", "-T", "Windows",
                         "-I", dkmtest::sourcePath("examples/windows/xperf-sample.txt"), "-O", "xperf"},
                        dir, "bundled xperf sample\n");
    return dir + "/xperf.dt";
}

std::string inspector() {
    return dkmtest::binaryPath("zelvo-inspect");
}

}  // namespace inspecttest
