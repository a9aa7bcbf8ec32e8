// zelvo-inspect on a set of profiles: host names and clock records, the
// common wall-clock axis (overlapping, disjoint and clock-corrected spans),
// profiles that cannot be placed on it, the busiest window and the totals.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fleet_host.h"
#include "fleet_report.h"
#include "fleet_stats.h"
#include "fleet_summary.h"
#include "profile_maker.h"
#include "test_support.h"

namespace {

using inspecttest::rec;
using json = nlohmann::json;

// Exercises the fleet functions from profile files on disk up to the command-line tool. A test
// describes its hosts as host_spec values; burst makes their I/Os, write_set stores each profile
// in its own folder, and fleet_json collects the set and hands back the summary as parsed JSON.
// Expected figures follow from burst sizes and from start times given relative to kT0, so changing
// either moves the peak windows asserted further down. Other tests call the clock-record and
// naming helpers directly, check the HTML report as text, or run the executable and compare exit
// codes.
constexpr long long kT0 = 1700000000;  // header start of the first host, s

// One host of a set: the folder it sits in, its header start, its clock
// record ("" for none) and its I/Os.
struct host_spec {
    // Becomes the host name in the results, so hosts of one set need different folders; a repeated
    // folder would also overwrite the earlier trace.dt.
    std::string folder;
    long long start_time;
    // The whole text of the trace.clock file, not just the number, so a test can also store
    // "offset_ms=unknown".
    std::string clock;
    std::vector<dkm_io_record_t> records;
};

// `count` 8-block I/Os (4 KB), one per `every_ms` from `from_ms`, alternately read and write.
std::vector<dkm_io_record_t> burst(unsigned count, unsigned long long from_ms, unsigned every_ms = 1) {
    // Even indexes are reads, so an odd count holds one read more than writes: burst(9, 0) gives 5
    // reads and 4 writes. The block addresses follow on from each other (0, 8, 16 and so on).
    std::vector<dkm_io_record_t> r;
    for (unsigned i = 0; i < count; ++i)
        r.push_back(rec(0, 8ull * i, 8, i % 2 ? 'W' : 'R', from_ms + 1ull * i * every_ms, 200 + i));
    return r;
}

// Writes each host to <folder>/trace.dt and returns the paths in the order of `hosts`, which is
// what lets tests pair paths[0] or hosts[1] with their specs. The files live in the caller's
// `dir`, so that must outlast every use of the paths.
std::vector<std::string> write_set(const dkmtest::TempDir& dir, const std::vector<host_spec>& hosts) {
    std::vector<std::string> paths;
    for (const host_spec& h : hosts) {
        std::filesystem::create_directories(dir.file(h.folder));
        const std::string path = dir.file(h.folder + "/trace.dt");
        inspecttest::made_profile p;
        p.records = h.records;
        p.buckets = inspecttest::buckets_for(p.records);
        p.start_time = h.start_time;
        // EXPECT, not ASSERT: GoogleTest's fatal assertions return without a value and so cannot
        // be used in a function that returns one.
        EXPECT_TRUE(inspecttest::write_profile(path, p));
        // An empty clock text creates no file at all, which is a different case from an empty
        // trace.clock.
        if (!h.clock.empty()) dkmtest::writeFile(dir.file(h.folder + "/trace.clock"), h.clock);
        paths.push_back(path);
    }
    return paths;
}

// Pass `fleet` when a test also needs figures taken from the stats themselves, such as the cell
// size; otherwise a local one is used and dropped.
json fleet_json(const std::vector<host_spec>& hosts, double window_s, inspect::fleet_stats* fleet = nullptr) {
    dkmtest::TempDir dir;
    inspect::fleet_stats local;
    inspect::fleet_stats& f = fleet ? *fleet : local;
    std::string error;
    EXPECT_TRUE(inspect::collect_fleet(write_set(dir, hosts), window_s, &f, &error)) << error;
    // Going through the dumped text and back makes the tests see what a reader of the JSON output
    // would see, and a dump that is not valid JSON fails here.
    return json::parse(inspect::fleet_summary_json(f).dump());
}

// Counts literal matches, stepping one character at a time. A search for "<td>" therefore misses a
// cell that carries attributes.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// by_host of a window as name -> I/Os.
std::map<std::string, uint64_t> shares(const json& window) {
    // The map orders by name, so comparisons do not depend on the order of by_host. Two entries of
    // one name would collapse into the later one.
    std::map<std::string, uint64_t> out;
    for (const json& h : window["by_host"]) out[h["name"]] = h["ios"];
    return out;
}

TEST(FleetHost, ClockRecordsAreReadOrLeaveTheProfileNotAlignable) {
    const struct {
        const char* text;
        bool alignable;
        bool has_offset;
        double offset_ms;
        const char* note;
    } rows[] = {
        {"offset_ms=12.5\n", true, true, 12.5, "chrony reading"},
        {"offset_ms=-0.004", true, true, -0.004, "negative, no line feed"},
        {"  offset_ms=3\r\n", true, true, 3, "blanks and CR LF around the line"},
        {"offset_ms=unknown\n", true, false, 0, "live capture without a time service"},
        {"", false, false, 0, "empty"},
        {"offset_ms=\n", false, false, 0, "no value"},
        {"offset_ms=12ms\n", false, false, 0, "unit after the number"},
        {"offset_ms=nan\n", false, false, 0, "not a finite number"},
        {"offset=12\n", false, false, 0, "wrong key"},
        {"offset_ms=1\noffset_ms=2\n", false, false, 0, "two lines"},
    };
    // Three outcomes are told apart: a known offset, a record that says the offset is unknown
    // (still alignable, but without a value), and a record that cannot be read (not alignable).
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        const inspect::clock_record r = inspect::parse_clock_record(row.text);
        EXPECT_EQ(r.alignable, row.alignable);
        EXPECT_EQ(r.offset_ms.has_value(), row.has_offset);
        if (row.has_offset) {
            EXPECT_DOUBLE_EQ(*r.offset_ms, row.offset_ms);
        }
        // The note must be there exactly when the profile is not alignable.
        EXPECT_EQ(r.note.empty(), row.alignable);
    }
}

// Only a .dt at the very end is replaced by .clock: "a.dt.old" keeps its whole name and gets the
// suffix appended.
TEST(FleetHost, TheClockRecordSitsBesideTheProfile) {
    EXPECT_EQ(inspect::clock_record_path("results/web1/trace.dt"), "results/web1/trace.clock");
    EXPECT_EQ(inspect::clock_record_path("trace"), "trace.clock");
    EXPECT_EQ(inspect::clock_record_path("a.dt.old"), "a.dt.old.clock");
}

// A profile in the current directory takes the fallback name however its path is spelled: bare,
// with "./" or absolute. The last row builds the absolute spelling at run time, so that the
// working directory's own name is seen not to be used.
TEST(FleetHost, HostsAreNamedByTheirFolderElseByTheTraceName) {
    const std::string here = std::filesystem::current_path().string();
    const struct {
        std::string path;
        const char* name;
    } rows[] = {
        {"results/web1/trace.dt", "web1"},   {"/srv/results/db-2/trace.dt", "db-2"},
        {"trace.dt", "from-header"},         {"./trace.dt", "from-header"},
        {here + "/trace.dt", "from-header"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(inspect::host_name(row.path, "from-header"), row.name);
    }
}

TEST(Fleet, OverlappingHostsAddUpInTheBusiestWindow) {
    // Both start at kT0: web1 has 100 I/Os in its first 100 ms, web2 50 in
    // its first 50 ms and 30 more from 5 s on.
    std::vector<dkm_io_record_t> web2 = burst(50, 0);
    // These 30 lie at 5000 to 5029 ms, outside the 1-second window that holds the first bursts.
    // They count in the total of 180 but not in the peak of 150.
    for (const dkm_io_record_t& r : burst(30, 5000)) web2.push_back(r);
    const json s = fleet_json(
        {{"web1", kT0, "offset_ms=0\n", burst(100, 0)}, {"web2", kT0, "offset_ms=0\n", web2}}, 1.0);
    const json& w = s["peak_window"];
    EXPECT_DOUBLE_EQ(w["seconds"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(w["start_time"].get<double>(), static_cast<double>(kT0));
    EXPECT_EQ(w["ios"], 150);
    EXPECT_DOUBLE_EQ(w["iops"].get<double>(), 150.0);
    EXPECT_EQ(shares(w), (std::map<std::string, uint64_t>{{"web1", 100}, {"web2", 50}}));
    // A megabyte is 1048576 bytes here: 150 I/Os of 4096 bytes in one second give 0.5859375.
    EXPECT_DOUBLE_EQ(w["mb_per_s"].get<double>(), 150 * 4096 / 1048576.0);
    EXPECT_DOUBLE_EQ(w["by_host"][0]["ios_share"].get<double>(), 100 / 150.0);
    EXPECT_EQ(s["total"]["ios"], 180);
}

TEST(Fleet, DisjointHostsAreFarApartOnOneAxisInBoundedCells) {
    // db1 starts a day after web1 and is busier; the axis spans both.
    const long long day = 86400;
    inspect::fleet_stats f;
    const json s = fleet_json({{"web1", kT0, "offset_ms=0\n", burst(40, 0)},
                               {"db1", kT0 + day, "offset_ms=0\n", burst(60, 0, 100)}},
                              300.0, &f);
    // A day-long axis must not grow the number of cells without limit; the bound holds because
    // cells can get longer, which is why the start check below works with f.cell_ms.
    EXPECT_LE(f.cells, inspect::kMaxCells);
    EXPECT_GE(s["axis"]["seconds"].get<double>(), static_cast<double>(day));
    const json& w = s["peak_window"];
    // web1 is on the axis but idle in this window, so it is listed with 0 rather than left out.
    // All 60 I/Os of db1 fit, as they span only 5.9 s of the 300 s.
    EXPECT_EQ(shares(w), (std::map<std::string, uint64_t>{{"web1", 0}, {"db1", 60}}));
    // The window starts within one cell before db1's first I/O.
    const double start = w["start_time"].get<double>();
    EXPECT_LE(start, static_cast<double>(kT0 + day));
    EXPECT_GT(start, static_cast<double>(kT0 + day) - static_cast<double>(f.cell_ms) / 1000.0);
    EXPECT_DOUBLE_EQ(w["seconds"].get<double>(), 300.0);
}

TEST(Fleet, AClockOffsetMovesItsHostOntoTheReferenceTime) {
    // web2's clock ran 2 s ahead: its header says kT0 + 2, but it captured
    // at the same moment as web1, so one 1-second window holds both bursts.
    // Read the other way round, the bursts would be 4 s apart.
    const struct {
        const char* clock;
        uint64_t peak_ios;
        const char* note;
    } rows[] = {
        {"offset_ms=2000\n", 90, "offset applied"},
        {"offset_ms=unknown\n", 50, "no offset known: 2 s apart"},
        {"offset_ms=-2000\n", 50, "clock behind: 4 s apart"},
    };
    // The offset is subtracted from the header start: kT0 + 2 s less 2000 ms is kT0, and 40 + 50
    // I/Os meet in one window. An unknown offset leaves the start at kT0 + 2, and -2000 ms moves
    // it to kT0 + 4; in both cases web2's 50 stand alone as the peak. A wrong sign would thus fail
    // the first row.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        const json s = fleet_json(
            {{"web1", kT0, "offset_ms=0\n", burst(40, 0)}, {"web2", kT0 + 2, row.clock, burst(50, 0)}}, 1.0);
        EXPECT_EQ(s["peak_window"]["ios"], row.peak_ios);
    }
    const json s = fleet_json(
        {{"web1", kT0, "offset_ms=0\n", burst(40, 0)}, {"web2", kT0 + 2, "offset_ms=2000\n", burst(50, 0)}},
        1.0);
    EXPECT_DOUBLE_EQ(s["hosts"][1]["clock_offset_ms"].get<double>(), 2000.0);
    // A known offset of zero is reported as a number, distinct from the null of a host without a
    // clock record.
    EXPECT_TRUE(s["hosts"][0]["clock_offset_ms"].is_number());
    EXPECT_DOUBLE_EQ(s["axis"]["start_time"].get<double>(), static_cast<double>(kT0));
}

TEST(Fleet, AProfileWithoutClockRecordCountsInTotalsButNotOnTheAxis) {
    const json s = fleet_json(
        {{"web1", kT0, "offset_ms=unknown\n", burst(40, 0)}, {"converted", kT0, "", burst(70, 0)}}, 1.0);
    // This host has the larger burst, 70 against 40, at the same header time. Had it been placed
    // on the axis, the peak would be 110, so the 40 asserted below proves it was kept off.
    const json& converted = s["hosts"][1];
    EXPECT_EQ(converted["name"], "converted");
    EXPECT_FALSE(converted["alignable"].get<bool>());
    EXPECT_TRUE(converted["clock_offset_ms"].is_null());
    EXPECT_FALSE(converted["not_alignable_reason"].get<std::string>().empty());
    EXPECT_EQ(s["total"]["ios"], 110);
    EXPECT_EQ(s["peak_window"]["ios"], 40);
    // A host that is off the axis is missing from by_host altogether, unlike an idle one, which
    // appears with 0.
    EXPECT_EQ(shares(s["peak_window"]), (std::map<std::string, uint64_t>{{"web1", 40}}));
    EXPECT_EQ(s["axis"]["alignable_hosts"], 1);

    // With no host on the axis there is no window, and the summary still stands.
    const json none = fleet_json({{"a", kT0, "", burst(5, 0)}, {"b", kT0, "", burst(6, 0)}}, 1.0);
    EXPECT_TRUE(none["peak_window"].is_null());
    EXPECT_TRUE(none["axis"].is_null());
    EXPECT_EQ(none["total"]["ios"], 11);
}

TEST(Fleet, TheTotalIsTheSumOfTheHosts) {
    // Host c has no clock record, so the sums also cover a profile that is not on the axis. The
    // I/Os come to 40 + 25 + 9 = 74, of which 38 are reads.
    const json s = fleet_json({{"a", kT0, "offset_ms=0\n", burst(40, 0, 3)},
                               {"b", kT0 + 7, "offset_ms=1.5\n", burst(25, 10, 7)},
                               {"c", kT0, "", burst(9, 0, 20)}},
                              300.0);
    for (const char* key : {"ios", "reads", "writes", "read_bytes", "write_bytes", "iops", "mb_per_s"}) {
        SCOPED_TRACE(key);
        double sum = 0;
        for (const json& h : s["hosts"]) sum += h[key].get<double>();
        // The rates are sums of the hosts' own rates, not all I/Os divided by a common time span.
        // The tolerance is relative to the sum, to allow for rounding in the additions.
        EXPECT_NEAR(s["total"][key].get<double>(), sum, 1e-9 * sum);
    }
    // Each read has to fall into exactly one size class; one left out or counted twice would break
    // this sum.
    uint64_t reads = 0;
    for (const json& c : s["size_classes"]) reads += c["reads"].get<uint64_t>();
    EXPECT_EQ(reads, s["total"]["reads"].get<uint64_t>());
}

TEST(Fleet, HostsOfOneFolderAreToldApart) {
    dkmtest::TempDir dir;
    std::vector<std::string> paths = write_set(dir, {{"web1", kT0, "", burst(3, 0)}});
    // The copy shares the folder and therefore the host name web1. Both then get a number in the
    // order of the paths, the first one included.
    std::filesystem::copy_file(paths[0], dir.file("web1/again.dt"));
    paths.push_back(dir.file("web1/again.dt"));
    inspect::fleet_stats f;
    std::string error;
    ASSERT_TRUE(inspect::collect_fleet(paths, 300, &f, &error)) << error;
    EXPECT_EQ(f.hosts[0].name, "web1#1");
    EXPECT_EQ(f.hosts[1].name, "web1#2");
}

// The report of more hosts than it charts one by one: every chart is there,
// the stacked ones with one band per charted host and one for the rest.
TEST(Fleet, TheReportChartsTheBusiestHostsAndSumsTheRest) {
    std::vector<host_spec> hosts;
    // Host i has 10 + i I/Os, so the order by load is known: hosts 3 to 10 are the eight charted
    // ones, and hosts 0 to 2 are summed.
    for (unsigned i = 0; i < 11; ++i)
        hosts.push_back(
            {"host-with-a-long-name-" + std::to_string(i), kT0 + i, "offset_ms=0\n", burst(10 + i, 0)});
    dkmtest::TempDir dir;
    inspect::fleet_stats f;
    std::string error;
    ASSERT_TRUE(inspect::collect_fleet(write_set(dir, hosts), 300, &f, &error)) << error;
    const std::string html = inspect::fleet_report_html(f);
    for (const char* name : {"fleet-iops", "fleet-throughput", "host-service", "host-mix", "fleet-sizes"}) {
        SCOPED_TRACE(name);
        const size_t at = html.find(std::string("<svg data-chart=\"") + name + "\"");
        // ASSERT, because substr would throw if the chart were not found.
        ASSERT_NE(at, std::string::npos);
        const std::string svg = html.substr(at, html.find("</svg>", at) - at);
        EXPECT_NE(svg.find("class=\"mark\""), std::string::npos);
    }
    const size_t at = html.find("<svg data-chart=\"fleet-iops\"");
    const std::string svg = html.substr(at, html.find("</svg>", at) - at);
    // Eight charted hosts and one band for the rest.
    EXPECT_EQ(count(svg, "<path class=\"mark\""), 9u);
    EXPECT_NE(svg.find("3 other hosts"), std::string::npos);
    // Host 10 is the busiest and charted; host 0 the least busy and summed.
    EXPECT_NE(svg.find(">host-with-a-long-name-10<"), std::string::npos);
    // The angle brackets ask for the element's full text. Only this chart is searched, so the host
    // may still be named elsewhere in the report.
    EXPECT_EQ(svg.find(">host-with-a-long-name-0<"), std::string::npos);
    // The report has to stand alone as one file, without scripts or references to anything outside
    // it.
    for (const char* outside : {"<script", "<link", "src=", "href=", "http:"})
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
    // Every row of every table has a cell under each heading.
    for (size_t t = html.find("<table"); t != std::string::npos; t = html.find("<table", t + 1)) {
        const std::string table = html.substr(t, html.find("</table>", t) - t);
        const size_t headings = count(table, "<th>");
        // Starts behind the first "</tr>" (5 characters), which closes the heading row. Each round
        // then takes the text up to the next row end, and the loop stops when no row end is left.
        for (size_t r = table.find("</tr>") + 5; table.find("</tr>", r) != std::string::npos;) {
            const size_t end = table.find("</tr>", r);
            EXPECT_EQ(count(table.substr(r, end - r), "<td>"), headings) << table.substr(0, 120);
            r = end + 5;
        }
    }
}

TEST(Fleet, TheExecutableReadsASetAndKeepsOneProfileAsItWas) {
    dkmtest::TempDir dir;
    const std::vector<std::string> paths = write_set(
        dir,
        {{"web1", kT0, "offset_ms=0\n", burst(40, 0)}, {"web2", kT0, "offset_ms=unknown\n", burst(20, 0)}});
    const std::string tool = inspecttest::inspector();
    const dkmtest::RunResult set =
        dkmtest::runProgram({tool, "summary", paths[0], paths[1], "--json"}, dir.path());
    ASSERT_EQ(set.status, 0) << set.err;
    const json s = json::parse(set.out);
    // ASSERT, because the checks below index into this array.
    ASSERT_EQ(s["hosts"].size(), 2u);
    for (const char* key : {"name", "file", "start_time", "clock_offset_ms", "ios", "iops", "mb_per_s"})
        EXPECT_TRUE(s["hosts"][0].contains(key)) << key;
    for (const char* key : {"seconds", "start_time_utc", "iops", "mb_per_s", "by_host"})
        EXPECT_TRUE(s["peak_window"].contains(key)) << key;
    EXPECT_EQ(s["total"]["ios"], 60);

    // One profile, even with a clock record and a window: its own summary.
    const dkmtest::RunResult one =
        dkmtest::runProgram({tool, "summary", paths[0], "--json", "--window", "10"}, dir.path());
    ASSERT_EQ(one.status, 0) << one.err;
    const json o = json::parse(one.out);
    // The window option is accepted for a single profile, but the output keeps the one-profile
    // form: devices at the top level and no hosts.
    EXPECT_FALSE(o.contains("hosts"));
    EXPECT_EQ(o["devices"][0]["ios"], 40);

    const struct {
        std::vector<std::string> args;
        int status;
        const char* note;
    } rows[] = {
        {{"summary", paths[0], paths[1]}, 0, "text summary of a set"},
        {{"report", paths[0], paths[1], "-o", dir.file("fleet.html")}, 0, "report of a set"},
        {{"summary", paths[0], dir.file("missing.dt")}, 2, "one profile of the set missing"},
        {{"summary", paths[0], paths[1], "--window", "0"}, 2, "window of no length"},
        {{"report", paths[0], paths[1], "-o", dir.file("no/such/folder.html")}, 2, "report not writable"},
    };
    // Status 2 stands for each failure here. One missing profile fails the whole set instead of
    // being skipped, and a report folder that does not exist is not created.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        std::vector<std::string> argv{tool};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        EXPECT_EQ(dkmtest::runProgram(argv, dir.path()).status, row.status);
    }
}

}  // namespace
