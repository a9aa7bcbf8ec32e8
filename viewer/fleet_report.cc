// The HTML report of a set of profiles: one self-contained page (inline
// style and SVG, no script, no external resource) with the hosts, their
// total and busiest windows as tables, and five charts: IOPS and MB/s over
// the common wall-clock axis stacked by host, service-time percentiles and
// the read/write mix per host, and the size classes of all I/Os.
#include "fleet_report.h"

#include <algorithm>
#include <numeric>

#include "fleet_summary.h"
#include "summary.h"
#include "svg_chart.h"
#include "text_table.h"

namespace inspect {
namespace {

// Hosts drawn one series each: the busiest; the rest are summed into one.
constexpr size_t kChartedHosts = 8;
// An axis holds at most kMaxCells (20000) cells, so a bin joins up to 100 of them.
constexpr size_t kMaxChartBins = 200;
// Categorical colours, one per charted host, then the rest.
const char* const kHostColours[] = {"#4e79a7", "#f28e2b", "#59a14f", "#e15759", "#76b7b2",
                                    "#edc948", "#b07aa1", "#ff9da7", "#9c755f"};
// The last colour, at index kChartedHosts, belongs to the band of the other hosts. Raising
// kChartedHosts without adding a colour stops the build here instead of reading past the array.
static_assert(sizeof kHostColours / sizeof kHostColours[0] == kChartedHosts + 1, "a colour per series");

// html_table sets the classes "paths" and "total" used here. Cells do not wrap by default, which
// keeps numbers and dates whole; the more specific table.paths rule turns wrapping back on for
// long paths.
const char* const kStyle = R"(
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, Helvetica, sans-serif; margin: 24px; color: #222; }
h1 { font-size: 22px; margin: 0 0 8px; } h2 { font-size: 17px; margin: 28px 0 8px; }
table { border-collapse: collapse; font-size: 13px; margin-bottom: 8px; }
th, td { padding: 3px 8px; border-bottom: 1px solid #ddd; text-align: right; }
th:first-child, td:first-child { text-align: left; }
th { background: #f3f3f3; }
td { white-space: nowrap; }
table.paths td { white-space: normal; overflow-wrap: anywhere; }
tr.total td { font-weight: bold; }
dl { display: grid; grid-template-columns: max-content auto; gap: 2px 16px; font-size: 14px; }
dt { color: #666; } dd { margin: 0; }
svg { display: block; margin: 12px 0 20px; font-family: inherit; }
.chart-title { font-size: 15px; font-weight: bold; fill: #222; }
.note { font-size: 11px; fill: #666; }
.legend, .tick-label, .panel-caption { font-size: 12px; fill: #333; }
.panel-caption { font-weight: bold; }
.axis-label { font-size: 12px; fill: #444; }
.grid { stroke: #e6e6e6; } .tick { stroke: #999; }
.frame { fill: none; stroke: #bbb; }
)";

// The text is escaped here, so callers pass it plain; text escaped beforehand would show its
// entities on the page. The tag goes in as it stands.
std::string cell(const std::string& tag, const std::string& text) {
    return "<" + tag + ">" + xml_escape(text) + "</" + tag + ">";
}

// `total_row`: the last row is a total, set in bold. `paths`: long cells wrap.
std::string html_table(const std::vector<std::string>& head,
                       const std::vector<std::vector<std::string>>& rows, bool total_row = false,
                       bool paths = false) {
    std::string out = paths ? "<table class=\"paths\"><tr>" : "<table><tr>";
    for (const std::string& h : head) out += cell("th", h);
    out += "</tr>\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        // Only the position marks the total, so a caller that sets total_row must push its total
        // after all other rows.
        out += total_row && i + 1 == rows.size() ? "<tr class=\"total\">" : "<tr>";
        for (const std::string& c : rows[i]) out += cell("td", c);
        out += "</tr>\n";
    }
    return out + "</table>\n";
}

// Indexes of the busiest hosts (among the alignable ones when asked), in
// command-line order.
std::vector<size_t> charted_hosts(const fleet_stats& f, bool alignable_only) {
    std::vector<size_t> order;
    for (size_t i = 0; i < f.hosts.size(); ++i)
        if (!alignable_only || f.hosts[i].clock.alignable) order.push_back(i);
    // The stable sort leaves hosts with equal counts in command-line order, so the cut to
    // kChartedHosts picks the same hosts on every run.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return f.hosts[a].ios > f.hosts[b].ios; });
    if (order.size() > kChartedHosts) order.resize(kChartedHosts);
    // The busiest are now chosen and go back to index order: counts 5, 9, 9 sort to indexes 1, 2,
    // 0 and leave as 0, 1, 2. stacked_chart also needs this ascending order for its binary search.
    std::sort(order.begin(), order.end());
    return order;
}

std::string identity(const fleet_stats& f) {
    std::string out = "<h1>Block-I/O workload of " + std::to_string(f.hosts.size()) + " hosts</h1>\n<dl>";
    std::vector<std::pair<std::string, std::string>> rows = {
        {"Hosts", std::to_string(f.hosts.size()) + ", " + std::to_string(f.alignable_hosts()) +
                      " on the common time axis"},
        {"I/O records", fmt_int(f.total_ios())},
        {"Total rate", fmt_fixed(f.total_iops(), 1) + " IOPS, " + fmt_fixed(f.total_mb_per_s(), 2) +
                           " MB/s (sum of the hosts' rates)"}};
    if (f.cells > 0) {
        rows.push_back(
            {"Common axis", utc_ms_text(f.origin_ms) + " to " + utc_ms_text(cell_time_ms(f, f.cells))});
        rows.push_back({"Alignment", alignment_note(f)});
    }
    for (const host_stats& h : f.hosts)
        if (!h.clock.alignable)
            rows.push_back(
                {"Not alignable", h.name + ": " + h.clock.note + "; in the totals, not on the time axis"});
    for (const host_stats& h : f.hosts) {
        const account_notice n = notice_of(h.account);
        if (!n.text.empty()) rows.push_back({n.label, h.name + ": " + n.text});
    }
    for (const auto& r : rows) out += cell("dt", r.first) + cell("dd", r.second);
    return out + "</dl>\n";
}

std::string hosts_table(const fleet_stats& f) {
    std::vector<std::vector<std::string>> rows;
    // The offset column has three states: "not alignable" without a usable clock record, "unknown"
    // when the record gives no number, else the offset. The start is cut to 19 characters, the
    // length of a date and time to the second, as the column head already names UTC.
    for (const host_stats& h : f.hosts)
        rows.push_back({h.name, utc_text(h.info.start_time).substr(0, 19),
                        !h.clock.alignable
                            ? "not alignable"
                            : (h.clock.offset_ms ? fmt_fixed(*h.clock.offset_ms, 3) : "unknown"),
                        fmt_int(h.ios), fmt_int(h.reads), fmt_int(h.writes),
                        fmt_fixed(static_cast<double>(h.read_bytes + h.write_bytes) / kMB, 2),
                        fmt_fixed(h.iops(), 1), fmt_fixed(h.mb_per_s(), 2)});
    // These sums have no method in fleet_stats. Reads and writes can add up to less than the I/Os
    // column, because add_record counts an I/O that is neither in ios alone.
    uint64_t reads = 0, writes = 0, bytes = 0;
    for (const host_stats& h : f.hosts) {
        reads += h.reads;
        writes += h.writes;
        bytes += h.read_bytes + h.write_bytes;
    }
    // The rates are sums of the hosts' own rates, so they don't follow from the other totals: 100
    // I/Os in 1 s on one host and 100 in 10 s on another give 100 + 10 = 110 IOPS, whatever time
    // the two cover together.
    rows.push_back({"total", "", "", fmt_int(f.total_ios()), fmt_int(reads), fmt_int(writes),
                    fmt_fixed(static_cast<double>(bytes) / kMB, 2), fmt_fixed(f.total_iops(), 1),
                    fmt_fixed(f.total_mb_per_s(), 2)});
    return "<h2>Hosts</h2>\n" + html_table({"Host", "Start (header, UTC)", "Clock offset (ms)", "I/Os",
                                            "Reads", "Writes", "MB", "IOPS", "MB/s"},
                                           rows, true);
}

// Call this only when f.cells is above 0. Otherwise busiest has not run, the per-host vectors are
// empty and the window's length, the divisor below, is 0. The measure enters the heading
// unescaped, so it has to be plain markup-free text.
std::string window_table(const fleet_stats& f, const window_peak& w, const std::string& measure) {
    const double seconds = f.window_seconds(w);
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i < f.hosts.size(); ++i) {
        // host_ios and host_bytes have an entry for every host, alignable or not, so i stays the
        // right index into them when a host is skipped.
        if (!f.hosts[i].clock.alignable) continue;
        const double ios = static_cast<double>(w.host_ios[i]), bytes = static_cast<double>(w.host_bytes[i]);
        // A share is the host's part of the window's total: 30 of 120 I/Os is a quarter. A total
        // of 0, possible for bytes when the I/Os carry none, gives a share of 0 instead of a
        // division by zero.
        rows.push_back({f.hosts[i].name, fmt_int(w.host_ios[i]), fmt_fixed(ios / seconds, 1),
                        fmt_fixed(bytes / kMB / seconds, 2),
                        fmt_percent(w.ios ? ios / static_cast<double>(w.ios) : 0.0),
                        fmt_percent(w.bytes ? bytes / static_cast<double>(w.bytes) : 0.0)});
    }
    // The share columns are left blank here but still need their two empty cells, so that the row
    // is as wide as the head.
    rows.push_back({"total", fmt_int(w.ios), fmt_fixed(static_cast<double>(w.ios) / seconds, 1),
                    fmt_fixed(static_cast<double>(w.bytes) / kMB / seconds, 2), "", ""});
    return "<h2>Busiest " + xml_escape(fmt_fixed(seconds, 3)) + " s by " + measure + "</h2>\n<p>From " +
           xml_escape(utc_ms_text(cell_time_ms(f, w.first_cell))) + " (" +
           xml_escape(fmt_fixed(static_cast<double>(w.first_cell * f.cell_ms) / 1000.0, 3)) +
           " s into the common axis)</p>\n" +
           html_table({"Host", "I/Os", "IOPS", "MB/s", "I/O share", "Byte share"}, rows, true);
}

std::string service_table(const fleet_stats& f) {
    std::vector<std::vector<std::string>> rows;
    // All hosts are listed, alignable or not, since service times don't depend on the wall clock.
    // The percentiles come from the histogram that add_record filled, so no record has to be read
    // again.
    for (const host_stats& h : f.hosts) {
        const log_histogram& s = h.service;
        rows.push_back({h.name, fmt_int(s.percentile(50)), fmt_int(s.percentile(90)),
                        fmt_int(s.percentile(99)), fmt_int(s.percentile(99.9)), fmt_int(s.max())});
    }
    return "<h2>Service time per host (µs)</h2>\n" +
           html_table({"Host", "p50", "p90", "p99", "p99.9", "max"}, rows);
}

// Axis cells per chart bin: 1, 2 or 5 times a power of ten, for at most
// kMaxChartBins bins.
uint64_t cells_per_bin(size_t cells) {
    // Candidates rise as 1, 2, 5, 10, 20 and so on, so the first that fits is the smallest. For
    // 301 cells, 1 × 200 is too few and 2 × 200 is enough, giving 2 cells per bin; for 20000 cells
    // the answer is 100.
    for (uint64_t mag = 1;; mag *= 10)
        for (uint64_t m : {1, 2, 5})
            if (m * mag * kMaxChartBins >= cells) return m * mag;
}

// IOPS or MB/s over the common axis, stacked: each series is the running
// total up to its host, so each band is one host's part.
std::string stacked_chart(const fleet_stats& f, bool bytes) {
    const uint64_t group = cells_per_bin(f.cells);
    const uint64_t bin_ms = group * f.cell_ms;
    // The division rounds up so that a partly filled last bin is kept: 301 cells in groups of 2
    // make (301 + 1) / 2 = 151 bins. Rounding down would send the last cell past the end of the
    // running totals.
    const size_t bins = std::max<size_t>(1, (f.cells + group - 1) / group);
    xy_chart c{bytes ? "fleet-throughput" : "fleet-iops",
               bytes ? "Throughput over time, stacked by host" : "IOPS over time, stacked by host",
               "time from " + utc_ms_text(f.origin_ms) + " (s)",
               bytes ? "MB/s (1 MB = 1,048,576 bytes)" : "I/Os per second",
               false,
               {},
               "bins of " + std::to_string(bin_ms) + " ms on the common wall-clock axis"};
    // Only alignable hosts are picked, because the others have no cells and would use up a colour
    // on a band of no height.
    const std::vector<size_t> shown = charted_hosts(f, true);
    // This array lives across all calls of add_band and is never reset; that is what stacks the
    // bands. The order of the calls is the order of the bands from the bottom up.
    std::vector<double> running(bins, 0.0);
    xy_panel panel{"", {}};
    // The factor turns a bin's count into a rate per second. With bins of 100 ms it is 10, so 5
    // I/Os in a bin add 50 IOPS; for throughput it also divides by the bytes of a MB.
    const double scale = 1000.0 / static_cast<double>(bin_ms) / (bytes ? kMB : 1.0);
    const auto add_band = [&](const std::string& label, const char* colour,
                              const std::vector<size_t>& hosts) {
        for (size_t h : hosts) {
            const std::vector<uint64_t>& v = bytes ? f.hosts[h].cell_bytes : f.hosts[h].cell_ios;
            // collect_fleet has brought each alignable host to f.cells cells, so i / group stays
            // below the number of bins.
            for (size_t i = 0; i < v.size(); ++i) running[i / group] += static_cast<double>(v[i]) * scale;
        }
        xy_series s{label, colour, mark_style::area, {}, 1};
        // The points copy the running totals as they are now, so later bands don't change this
        // one. The x value is the bin's start in seconds from the axis origin.
        for (size_t b = 0; b < bins; ++b)
            s.points.emplace_back(static_cast<double>(b * bin_ms) / 1000.0, running[b]);
        panel.series.push_back(std::move(s));
    };
    // The colour goes by position in shown, not by host index, which could run past the colour
    // array in a large set.
    for (size_t i = 0; i < shown.size(); ++i) add_band(f.hosts[shown[i]].name, kHostColours[i], {shown[i]});
    // This list fills only when more than kChartedHosts hosts are alignable. Hosts that are not
    // alignable stay out, so the count in the label covers only hosts that are part of the band.
    std::vector<size_t> rest;
    for (size_t h = 0; h < f.hosts.size(); ++h)
        if (f.hosts[h].clock.alignable && !std::binary_search(shown.begin(), shown.end(), h))
            rest.push_back(h);
    // One call adds all the remaining hosts before it takes its points, so they form a single
    // band, and the top edge of the stack is the total of all alignable hosts.
    if (!rest.empty())
        add_band(std::to_string(rest.size()) + " other hosts", kHostColours[kChartedHosts], rest);
    c.panels.push_back(std::move(panel));
    return render_xy(c);
}

// Where each host's numbers come from; paths may be long, so they come last.
std::string profiles_table(const fleet_stats& f) {
    std::vector<std::vector<std::string>> rows;
    for (const host_stats& h : f.hosts)
        rows.push_back({h.name, h.info.path, h.info.trace_name, h.info.description});
    return "<h2>Profiles</h2>\n" +
           html_table({"Host", "File", "Trace name", "Description"}, rows, false, true);
}

// Percentiles as categories, one bar per host.
std::string service_chart(const fleet_stats& f) {
    bar_chart c{
        "host-service", "Service-time percentiles per host", "percentile", "service time (µs)", {}, {}};
    // Each percentile is kept with its label, and both loops below walk this one array, so the
    // values of a series always line up with the categories.
    const std::pair<double, const char*> levels[] = {{50, "p50"}, {90, "p90"}, {99, "p99"}, {99.9, "p99.9"}};
    for (const auto& l : levels) c.categories.push_back(l.second);
    bar_panel p{"", {}};
    // Hosts off the time axis may be charted here, since service times need no common clock.
    const std::vector<size_t> shown = charted_hosts(f, false);
    for (size_t i = 0; i < shown.size(); ++i) {
        bar_series s{f.hosts[shown[i]].name, kHostColours[i], {}};
        for (const auto& l : levels)
            s.values.push_back(static_cast<double>(f.hosts[shown[i]].service.percentile(l.first)));
        p.series.push_back(std::move(s));
    }
    c.panels.push_back(std::move(p));
    return render_bars(c);
}

// A category label that fits its slot: a longer name keeps its start and its
// end, where names of one fleet usually differ.
std::string fitted(const std::string& name, size_t slots) {
    // The width is shared among the slots at 8 units a character: 8 hosts get 840 / 8 / 8 = 13
    // characters each, a single host 105. The lower bound of 5 leaves two characters on each side
    // of the ellipsis.
    const size_t room = std::max<size_t>(5, 840 / std::max<size_t>(1, slots) / 8);
    if (name.size() <= room) return name;
    // One place is set aside for the ellipsis and the rest is split, with the odd one going to the
    // end. With room for 13, "web-frontend-eu-01" keeps 6 and 6 and becomes "web-fr…-eu-01".
    const size_t head = (room - 1) / 2;
    return name.substr(0, head) + "…" + name.substr(name.size() - (room - 1 - head));
}

std::string mix_chart(const fleet_stats& f) {
    bar_chart c{"host-mix", "Reads and writes per host", "host", "I/Os per second over the host's span", {},
                {}};
    const std::vector<size_t> shown = charted_hosts(f, false);
    bar_series r{"reads", kReadColour, {}}, w{"writes", kWriteColour, {}};
    // Each host's counts are divided by its own span, so captures of different lengths can be
    // compared: 600 reads in 60 s show as 10. span_seconds is at least 1 ms, so the divisor is
    // never 0.
    for (size_t h : shown) {
        c.categories.push_back(fitted(f.hosts[h].name, shown.size()));
        r.values.push_back(static_cast<double>(f.hosts[h].reads) / f.hosts[h].span_seconds());
        w.values.push_back(static_cast<double>(f.hosts[h].writes) / f.hosts[h].span_seconds());
    }
    c.panels.push_back({"", {r, w}});
    return render_bars(c);
}

std::string sizes_chart(const fleet_stats& f) {
    bar_chart c{"fleet-sizes", "I/Os per size class, all hosts", "I/O size (at most)", "I/Os", {}, {}};
    bar_series r{"reads", kReadColour, {}}, w{"writes", kWriteColour, {}};
    // The counts were summed over the whole set while reading, so this chart also covers hosts
    // that are not charted one by one. Empty classes keep their category, which gives every report
    // the same axis.
    for (size_t k = 0; k < DKM_SIZE_CLASSES; ++k) {
        c.categories.push_back(size_class_label(k));
        r.values.push_back(static_cast<double>(f.read_count[k]));
        w.values.push_back(static_cast<double>(f.write_count[k]));
    }
    c.panels.push_back({"", {r, w}});
    return render_bars(c);
}

}  // namespace

std::string fleet_report_html(const fleet_stats& f) {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Workload of " +
        std::to_string(f.hosts.size()) + " hosts</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
    out += identity(f) + hosts_table(f);
    // The windows are computed only when the axis has cells; without this test window_table would
    // divide by a length of 0.
    if (f.cells > 0) out += window_table(f, f.by_iops, "IOPS") + window_table(f, f.by_bytes, "MB/s");
    out += service_table(f) + "<h2>Charts</h2>\n";
    // The note depends on all hosts, as the per-host charts choose among all of them.
    if (f.hosts.size() > kChartedHosts)
        out += "<p>Charts show the " + std::to_string(kChartedHosts) +
               " busiest hosts one by one; the others are summed over time and listed in the tables.</p>\n";
    if (f.cells > 0)
        out += stacked_chart(f, false) + stacked_chart(f, true);
    else
        out +=
            "<p>No profile has a clock record: none can be placed on the common time axis, so the charts "
            "over time and the busiest windows are left out.</p>\n";
    return out + service_chart(f) + mix_chart(f) + sizes_chart(f) + profiles_table(f) + "</body>\n</html>\n";
}

}  // namespace inspect
