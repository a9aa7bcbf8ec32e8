// zelvo-inspect report: one self-contained page with every chart drawn, and
// point charts reduced to at most 20,000 points whatever the record count.
#include <gtest/gtest.h>

#include <string>

#include "profile_maker.h"
#include "profile_stats.h"
#include "report_html.h"
#include "svg_chart.h"
#include "test_support.h"
#include "time_profile.h"

namespace {

// Checks the HTML report from the finished page back to the data behind it. One test runs the
// executable on the bundled sample; the others write made-up profiles and call the library in the
// order it needs: collect_stats first, then collect_time_profile, which takes those statistics,
// then report_html with both. The page is examined as plain text: chart() cuts out one SVG element
// by its data-chart name and count() counts marks or labels in it. The last test covers the choice
// and the text of axis ticks by themselves.
const char* const kCharts[] = {"iops",  "throughput", "service-time", "latency",          "queue-depth",
                               "sizes", "alignment",  "lba",          "service-histogram"};

// The SVG element of one chart.
std::string chart(const std::string& html, const std::string& name) {
    // The closing quote belongs to the search text, so a name that is merely the beginning of
    // another chart's name does not match.
    const size_t start = html.find("<svg data-chart=\"" + name + "\"");
    if (start == std::string::npos) return "";
    // The element ends at the first closing tag, so a chart must not contain a nested svg element.
    // A chart that is not found gives an empty string, which the tests take as missing.
    return html.substr(start, html.find("</svg>", start) - start);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Report, TheSampleReportIsSelfContainedWithEveryChartDrawn) {
    dkmtest::TempDir dir;
    const std::string sample = inspecttest::make_sample_profile(dir.path());
    const dkmtest::RunResult r = dkmtest::runProgram(
        {inspecttest::inspector(), "report", sample, "-o", dir.file("r.html")}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string html = dkmtest::readFile(dir.file("r.html"));
    // Each of these would make the page load or point to something outside itself. The search
    // covers the whole text, so even a namespace attribute with an http: address would fail.
    for (const char* outside : {"<script", "<link", "src=", "href=", "url(", "http:", "https:", "@import"})
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
    for (const char* name : kCharts) {
        SCOPED_TRACE(name);
        const std::string svg = chart(html, name);
        // Stops at a missing chart, where the checks below would only repeat the same failure.
        ASSERT_FALSE(svg.empty());
        EXPECT_GT(count(svg, "class=\"mark\""), 0u);
        EXPECT_NE(svg.find("<title>"), std::string::npos);
        EXPECT_EQ(count(svg, "class=\"axis-label\""), 2u);
    }
    EXPECT_EQ(count(chart(html, "lba"), "<circle class=\"mark\""), 506u);  // few I/Os: every one drawn
}

TEST(Report, PointChartsAreReducedToTwentyThousandPoints) {
    inspecttest::made_profile p;
    p.devices = {{"sda", 500}, {"sdb", 500}};
    // Records alternate between the two devices, 30,000 each, ten per millisecond over six
    // seconds. 7919 shares no factor with 1,000,000, so all 60,000 LBAs differ and are scattered
    // over the range.
    for (unsigned i = 0; i < 60000; ++i)
        p.records.push_back(inspecttest::rec(static_cast<int>(i % 2), (i * 7919ull) % 1000000, 8,
                                             i % 3 ? 'R' : 'W', i / 10, 300));
    p.buckets = inspecttest::buckets_for(p.records);
    dkmtest::TempDir dir;
    ASSERT_TRUE(inspecttest::write_profile(dir.file("big.dt"), p));
    inspect::profile_stats stats;
    inspect::time_profile tp;
    std::string error;
    ASSERT_TRUE(inspect::collect_stats(dir.file("big.dt"), &stats, &error));
    ASSERT_TRUE(inspect::collect_time_profile(dir.file("big.dt"), stats, &tp, &error));
    size_t points = 0;
    for (const auto& d : tp.devices) {
        EXPECT_TRUE(d.gridded);
        points += d.points.size();
    }
    // The limit applies to the points of both devices together, not to each one.
    EXPECT_LE(points, inspect::kMaxPoints);
    // The lower bound catches a reduction that throws away far more than it has to.
    EXPECT_GT(points, inspect::kMaxPoints / 2);  // the LBA spread fills most cells
    EXPECT_LE(tp.bins, inspect::kMaxBins);
    const std::string html = inspect::report_html(stats, tp);
    // Every point kept by the reduction must be drawn, and nothing else.
    EXPECT_EQ(count(chart(html, "lba"), "<circle class=\"mark\""), points);
}

// A profile without records and one with 64 devices still give every chart;
// per-device charts keep to the busiest devices.
TEST(Report, EdgeProfilesStillGiveEveryChart) {
    inspecttest::made_profile empty;
    inspecttest::made_profile many;
    many.devices.clear();
    for (int d = 0; d < 64; ++d) {
        many.devices.push_back({"d" + std::to_string(d), 1});
        // Device d gets d + 1 records, so no two devices are equally busy and the ranking has no
        // ties. Device 63 is the busiest.
        for (int i = 0; i <= d; ++i) many.records.push_back(inspecttest::rec(d, 8ull * i, 8, 'R', i, 100));
    }
    many.buckets = inspecttest::buckets_for(many.records);
    const struct {
        inspecttest::made_profile profile;
        size_t panels;
        // The empty profile still has its one default device and so gives one panel, while the 64
        // devices are cut to kMaxPanels.
        const char* note;
    } rows[] = {{empty, 1, "no records"}, {many, inspect::kMaxPanels, "64 devices"}};
    dkmtest::TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        ASSERT_TRUE(inspecttest::write_profile(dir.file("edge.dt"), row.profile));
        inspect::profile_stats stats;
        inspect::time_profile tp;
        std::string error;
        ASSERT_TRUE(inspect::collect_stats(dir.file("edge.dt"), &stats, &error));
        ASSERT_TRUE(inspect::collect_time_profile(dir.file("edge.dt"), stats, &tp, &error));
        EXPECT_EQ(tp.devices.size(), row.panels);
        const std::string html = inspect::report_html(stats, tp);
        for (const char* name : kCharts) EXPECT_FALSE(chart(html, name).empty()) << name;
        EXPECT_EQ(count(chart(html, "iops"), "class=\"panel-caption\""), row.panels);
    }
}

TEST(Report, TicksFallOnOneTwoFiveSteps) {
    // The expected steps are the smallest of the 1, 2, 5 series that is not below range /
    // (max_ticks - 1). For 0 to 4998 with 5 ticks that is 4998 / 4 = 1249.5, so the step is 2000
    // and the last tick is 4000, inside the range.
    const struct {
        double lo, hi;
        int max_ticks;
        std::vector<double> expected;
    } rows[] = {
        {0, 10, 6, {0, 2, 4, 6, 8, 10}},
        {0, 0.064, 8, {0, 0.01, 0.02, 0.03, 0.04, 0.05, 0.06}},
        {0, 4998, 5, {0, 2000, 4000}},
        {0, 1, 2, {0, 1}},
    };
    for (const auto& row : rows) {
        const std::vector<double> t = inspect::nice_ticks(row.lo, row.hi, row.max_ticks);
        ASSERT_EQ(t.size(), row.expected.size()) << row.hi;
        // Steps such as 0.01 have no exact binary form, so the ticks are compared with a tiny
        // tolerance.
        for (size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], row.expected[i], 1e-12);
    }
    EXPECT_EQ(inspect::tick_text(1500, 500), "1.5k");
    EXPECT_EQ(inspect::tick_text(200000000, 100000000), "200M");
    EXPECT_EQ(inspect::tick_text(0.25, 0.05), "0.25");
}

}  // namespace
