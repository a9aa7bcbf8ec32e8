// zelvo-inspect summary: numbers of profiles whose records the test knows,
// through the library and through the executable's JSON.
#include "summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "profile_maker.h"
#include "profile_stats.h"
#include "test_support.h"

namespace {

using inspecttest::rec;
using json = nlohmann::json;

// sda: four I/Os, two of them sequential; sdb: reads with service times 1..100 µs.
inspecttest::made_profile known_profile() {
    inspecttest::made_profile p;
    p.devices = {{"sda", 500}, {"sdb", 250}};
    // The second and third I/O start where the one before ended, at LBA 8 and 16. The fourth jumps
    // from 24 to 100, which leaves two sequential I/Os out of four.
    p.records = {rec(0, 0, 8, 'R', 0, 1000, 7, "dd"), rec(0, 8, 8, 'R', 1, 2000, 7, "dd"),
                 rec(0, 16, 8, 'W', 2, 3000, 9, "fio"), rec(0, 100, 16, 'W', 3, 4000, 7, "dd")};
    // Service times fall from 100 to 1 us as the start times rise, so the percentiles cannot come
    // out right merely from the order of arrival. The last read starts at 99 ms and takes 1 us.
    for (unsigned i = 0; i < 100; ++i) p.records.push_back(rec(1, 8ull * i, 8, 'R', i, 100 - i, 11, "db"));
    // Has to follow the last record, since the buckets are summed from the list as it stands.
    p.buckets = inspecttest::buckets_for(p.records);
    // 104 I/Os at 50 us each make 5200 us. Every record completes within the first second, so
    // bucket 0 exists and holds them all.
    p.buckets[0].dkm_cpu_side_latency = 5200;  // 50 µs host side per I/O
    // The total has to grow by the same amount to remain the sum of host and disk side.
    p.buckets[0].dkm_total_latency += 5200;
    return p;
}

// Takes the profile through the real writer, the statistics and the JSON text, then parses that
// text again, so the tests see the values and types a script would read. The checks inside are
// EXPECTs because the function returns a value.
json summary_of(const inspecttest::made_profile& p, dkmtest::TempDir& dir) {
    EXPECT_TRUE(inspecttest::write_profile(dir.file("known.dt"), p));
    inspect::profile_stats stats;
    std::string error;
    EXPECT_TRUE(inspect::collect_stats(dir.file("known.dt"), &stats, &error)) << error;
    return json::parse(inspect::summary_json(stats).dump());
}

TEST(Summary, CountsBytesRangeAndSequentialShareOfAKnownProfile) {
    dkmtest::TempDir dir;
    const json s = summary_of(known_profile(), dir);
    const json& sda = s["devices"][0];
    EXPECT_EQ(sda["name"], "sda");
    EXPECT_EQ(sda["capacity_gb"], 500);
    EXPECT_EQ(sda["ios"], 4);
    EXPECT_EQ(sda["reads"], 2);
    EXPECT_EQ(sda["writes"], 2);
    // Two reads of 8 blocks: 2 * 8 * 512 = 8192 bytes. The writes have 8 + 16 blocks, which is
    // 12,288 bytes.
    EXPECT_EQ(sda["read_bytes"], 8192);
    EXPECT_EQ(sda["write_bytes"], 12288);
    EXPECT_EQ(sda["min_lba"], 0);
    // The last write starts at LBA 100 and has 16 blocks, so the maximum is the block just past
    // its end, not its start.
    EXPECT_EQ(sda["max_lba"], 116);
    EXPECT_EQ(sda["sequential_ios"], 2);
    EXPECT_DOUBLE_EQ(sda["sequential_share"].get<double>(), 0.5);
    EXPECT_EQ(sda["service_time_us"]["max"], 4000);
    EXPECT_EQ(sda["size_classes"][1]["reads"], 2);   // 8 blocks: up to 4 KB
    EXPECT_EQ(sda["size_classes"][2]["writes"], 1);  // 16 blocks: up to 16 KB
    EXPECT_EQ(sda["alignment"][0]["reads"], 1);      // LBA 0 counts as 512 B
    EXPECT_EQ(sda["alignment"][3]["reads"], 1);      // LBA 8: 4 KB
    EXPECT_EQ(sda["alignment"][4]["writes"], 1);     // LBA 16: 8 KB
    EXPECT_EQ(sda["alignment"][2]["writes"], 1);     // LBA 100: 2 KB
    // dd issued three of the four I/Os and fio one, so the busier process is expected first.
    EXPECT_EQ(sda["processes"][0]["pid"], 7);
    EXPECT_EQ(sda["processes"][0]["name"], "dd");
    EXPECT_EQ(sda["processes"][0]["ios"], 3);
    // All but the first read continue the one before; the first has no predecessor.
    EXPECT_EQ(s["devices"][1]["sequential_ios"], 99);
    EXPECT_EQ(s["ios"], 104);
    EXPECT_EQ(s["storage_type"], "san");
    EXPECT_EQ(s["description"], "made by a test");
    // First issue at 0 ms, last completion at 99 ms (sdb's last read).
    EXPECT_DOUBLE_EQ(s["span_seconds"].get<double>(), 0.099);
    // The rate is taken over the span of the whole profile, not over this device's own activity,
    // which ends after 7 ms. Four I/Os in 0.099 s are about 40.4 per second.
    EXPECT_DOUBLE_EQ(sda["iops"].get<double>(), 4 / 0.099);
}

TEST(Summary, ServiceTimePercentiles) {
    dkmtest::TempDir dir;
    const json s = summary_of(known_profile(), dir);
    const json& sdb = s["devices"][1]["service_time_us"];
    EXPECT_EQ(sdb["p50"], 50);  // below 128 µs the histogram is exact
    EXPECT_EQ(sdb["p90"], 90);
    EXPECT_EQ(sdb["p99"], 99);
    // Rank ceil(99.9) = 100 of the 100 reads is the slowest one, so p999 equals the maximum.
    EXPECT_EQ(sdb["p999"], 100);
    EXPECT_EQ(sdb["max"], 100);
    // Above it, within the stated relative error of the nearest-rank value.
    const double error = s["service_time_relative_error"].get<double>();
    // Limits the reported error itself; otherwise a large value here would make the two tolerances
    // below meaningless.
    EXPECT_LE(error, 0.004);
    const json& sda = s["devices"][0]["service_time_us"];
    // With 1000, 2000, 3000 and 4000 us, p50 is rank 2, or 2000, and p90 is rank ceil(3.6) = 4, or
    // 4000. At an error of 0.004 the tolerances are 8 and 16 us.
    EXPECT_LE(std::fabs(sda["p50"].get<double>() - 2000), 2000 * error);
    EXPECT_LE(std::fabs(sda["p90"].get<double>() - 4000), 4000 * error);
}

TEST(Summary, LatencyBucketsPerIO) {
    dkmtest::TempDir dir;
    const json s = summary_of(known_profile(), dir);
    const json& buckets = s["latency"]["buckets"];
    ASSERT_EQ(buckets.size(), 1u);  // every completion within the first second
    EXPECT_EQ(buckets[0]["ios"], 104);
    // 5200 us of host side divided by 104 I/Os.
    EXPECT_DOUBLE_EQ(buckets[0]["host_us_per_io"].get<double>(), 50.0);
    // The four I/Os on sda add up to 10,000 us and the service times 1 to 100 on sdb to 5050 us,
    // together about 144.7 us per I/O.
    EXPECT_DOUBLE_EQ(buckets[0]["disk_us_per_io"].get<double>(), (10000 + 5050) / 104.0);
    EXPECT_EQ(s["latency"]["interval_seconds"], 1);
}

// Keys the README documents; scripts rely on them.
TEST(Summary, DocumentedKeysAreThere) {
    dkmtest::TempDir dir;
    const json s = summary_of(known_profile(), dir);
    // Only the presence of a key is tested here, so renaming or dropping one fails even where no
    // other test reads its value.
    for (const char* key :
         {"description", "storage_type", "start_time", "end_time", "span_seconds", "ios", "reads", "writes",
          "read_bytes", "write_bytes", "service_time_relative_error", "devices", "latency"})
        EXPECT_TRUE(s.contains(key)) << key;
    for (const char* key : {"name", "ios", "reads", "writes", "read_bytes", "write_bytes", "iops",
                            "read_iops", "write_iops", "mb_per_s", "min_lba", "max_lba", "sequential_share",
                            "service_time_us", "size_classes", "alignment", "processes"})
        EXPECT_TRUE(s["devices"][0].contains(key)) << key;
    for (const char* key : {"p50", "p90", "p99", "p999", "max"})
        EXPECT_TRUE(s["devices"][0]["service_time_us"].contains(key)) << key;
    // Reading element 0 needs at least one bucket; the known profile gives exactly one.
    for (const char* key : {"ios", "iops", "host_us_per_io", "disk_us_per_io", "queue_depth"})
        EXPECT_TRUE(s["latency"]["buckets"][0].contains(key)) << key;
}

// The bundled sample: its VD lines, written by the profiler, give the totals.
TEST(Summary, TheBundledSampleThroughTheExecutable) {
    dkmtest::TempDir dir;
    const std::string sample = inspecttest::make_sample_profile(dir.path());
    const dkmtest::RunResult r =
        dkmtest::runProgram({inspecttest::inspector(), "summary", sample, "--json"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const json s = json::parse(r.out);
    const struct {
        const char* name;
        int ios, reads, writes;
        long long min_lba, max_lba;
        double read_mb, write_mb;  // sums of the VD line's megabyte columns
    } rows[] = {{"sda", 256, 152, 104, 1259552, 267951832, 7.99, 7.90},
                {"sdb", 250, 156, 94, 354472, 268041784, 12.06, 8.10}};
    ASSERT_EQ(s["devices"].size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(rows[i].name);
        const json& d = s["devices"][i];
        EXPECT_EQ(d["name"], rows[i].name);
        EXPECT_EQ(d["ios"], rows[i].ios);
        EXPECT_EQ(d["reads"], rows[i].reads);
        EXPECT_EQ(d["writes"], rows[i].writes);
        EXPECT_EQ(d["min_lba"], rows[i].min_lba);
        EXPECT_EQ(d["max_lba"], rows[i].max_lba);
        // The reference is a sum of columns rounded to two decimals, each off by up to 0.005 MB,
        // and these errors add up. Hence the tolerance of 0.03 MB instead of an exact byte count.
        EXPECT_NEAR(d["read_bytes"].get<double>() / 1048576.0, rows[i].read_mb, 0.03);
        EXPECT_NEAR(d["write_bytes"].get<double>() / 1048576.0, rows[i].write_mb, 0.03);
        // Holds for any data, as a higher percentile cannot lie below a lower one.
        EXPECT_LE(d["service_time_us"]["p50"].get<int>(), d["service_time_us"]["p99"].get<int>());
    }
    EXPECT_EQ(s["ios"], 506);
    EXPECT_EQ(s["storage_type"], "das");
    ASSERT_EQ(s["latency"]["buckets"].size(), 1u);
    EXPECT_EQ(s["latency"]["buckets"][0]["ios"], 506);
    // Equals the I/O count, as it must for a bucket one second long.
    EXPECT_EQ(s["latency"]["buckets"][0]["iops"], 506);
    // This mean depth corresponds to 1,281,791 us of I/O time spread over one second.
    EXPECT_NEAR(s["latency"]["buckets"][0]["queue_depth"].get<double>(), 1.281791, 1e-9);

    // Without --json the same command prints tables for people to read.
    const dkmtest::RunResult text =
        dkmtest::runProgram({inspecttest::inspector(), "summary", sample}, dir.path());
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("Service time, µs"), std::string::npos) << text.out;
    // The spaces are part of the expected text, so a change of column width shows up here.
    EXPECT_NE(text.out.find("sdb     250"), std::string::npos) << text.out;
}

TEST(Summary, CommandLineAndUnreadableFiles) {
    dkmtest::TempDir dir;
    dkmtest::writeFile(dir.file("text.txt"), "no profile here\n");
    // Wrong usage and unreadable input share status 2, the status check also gives for a file that
    // is no profile. Asking for help is not an error and ends with 0.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* note;
    } rows[] = {
        {{"summary", dir.file("text.txt")}, 2, "not a profile"},
        {{"summary", dir.file("missing.dt")}, 2, "missing file"},
        {{"report", dir.file("text.txt"), "-o", dir.file("r.html")}, 2, "report of no profile"},
        {{"summary"}, 2, "no file"},
        {{"frobnicate", "x"}, 2, "unknown command"},
        {{"report", dir.file("text.txt")}, 2, "report without -o"},
        {{"--help"}, 0, "help"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        // The executable's path has to come first, followed by the arguments of the row.
        std::vector<std::string> argv{inspecttest::inspector()};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        EXPECT_EQ(dkmtest::runProgram(argv, dir.path()).status, row.status);
    }
}

}  // namespace
