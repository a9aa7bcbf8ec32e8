// The HTML report: one self-contained page (inline style and SVG, no script,
// no external resource) with the summary tables and the nine charts.
#include "report_html.h"

#include <cmath>

#include "summary.h"
#include "svg_chart.h"
#include "text_table.h"

namespace inspect {
namespace {

// Placed inline in the page head by report_html. Class selectors such as .grid or .legend match no
// element written in this file; they reach the SVG that the chart renderers return, which sits in
// the same page.
const char* const kStyle = R"(
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, Helvetica, sans-serif; margin: 24px; color: #222; }
h1 { font-size: 22px; margin: 0 0 8px; } h2 { font-size: 17px; margin: 28px 0 8px; }
table { border-collapse: collapse; font-size: 13px; margin-bottom: 8px; }
th, td { padding: 3px 10px; border-bottom: 1px solid #ddd; text-align: right; }
th:first-child, td:first-child { text-align: left; }
th { background: #f3f3f3; }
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

// Escapes the text but inserts the tag as it stands, so tags have to be literals, as they are in
// all calls here. Text passed in must not be escaped already, or its entities would show up in the
// page.
std::string cell(const std::string& tag, const std::string& text) {
    return "<" + tag + ">" + xml_escape(text) + "</" + tag + ">";
}

// Nothing checks the row width: each row needs as many cells as the head, in the same order, or
// values land under the wrong heading. With no rows the table still shows its head.
std::string html_table(const std::vector<std::string>& head,
                       const std::vector<std::vector<std::string>>& rows) {
    std::string out = "<table><tr>";
    for (const std::string& h : head) out += cell("th", h);
    out += "</tr>\n";
    for (const auto& r : rows) {
        out += "<tr>";
        for (const std::string& c : r) out += cell("td", c);
        out += "</tr>\n";
    }
    return out + "</table>\n";
}

std::string identity(const profile_stats& s) {
    // The trace name is escaped here because it does not pass through cell(), unlike the values in
    // the list below.
    std::string out = "<h1>Block-I/O profile " + xml_escape(s.info.trace_name) + "</h1>\n<dl>";
    const std::pair<const char*, std::string> rows[] = {
        {"Description", s.info.description},
        {"Storage type", s.info.storage_type},
        {"Capture", utc_text(s.info.start_time) + " to " + utc_text(s.info.end_time)},
        {"Records span", fmt_fixed(s.span_seconds(), 3) + " s (first issue to last completion)"},
        {"I/O records", fmt_int(s.total_ios())},
        {"Devices", std::to_string(s.devices.size())}};
    for (const auto& r : rows) out += cell("dt", r.first) + cell("dd", r.second);
    // The row about the account appears only when there is something to say; an empty text leaves
    // the list as it is.
    const account_notice n = notice_of(s.account);
    if (!n.text.empty()) out += cell("dt", n.label) + cell("dd", n.text);
    return out + "</dl>\n";
}

// Fills three row lists in one pass over the devices and joins them at the end. s.devices and
// s.info.devices run in parallel, as collect_stats sizes the first from the second, so one index
// serves both.
std::string tables(const profile_stats& s) {
    const double span = s.span_seconds();
    std::vector<std::vector<std::string>> work, service, procs;
    for (size_t i = 0; i < s.devices.size(); ++i) {
        const device_stats& d = s.devices[i];
        const std::string& name = s.info.devices[i].name;
        // Cells follow the twelve headings of the Workload table below. The span is at least 0.001
        // s, so the divisions hold even for a profile without records. As an example, 3,145,728
        // bytes in 1.5 s are 3 MB and show as 2.00 MB/s. IOPS uses all I/Os, so events that are
        // neither read nor write are included.
        work.push_back(
            {name, std::to_string(s.info.devices[i].capacity_gb), fmt_int(d.ios), fmt_int(d.reads),
             fmt_int(d.writes), fmt_fixed(static_cast<double>(d.read_bytes) / kMB, 2),
             fmt_fixed(static_cast<double>(d.write_bytes) / kMB, 2),
             fmt_fixed(static_cast<double>(d.ios) / span, 1),
             fmt_fixed(static_cast<double>(d.read_bytes + d.write_bytes) / kMB / span, 2),
             fmt_percent(d.ios ? static_cast<double>(d.sequential) / static_cast<double>(d.ios) : 0),
             fmt_int(d.min_lba), fmt_int(d.max_lba)});
        const log_histogram& h = d.service;
        service.push_back({name, fmt_int(h.percentile(50)), fmt_int(h.percentile(90)),
                           fmt_int(h.percentile(99)), fmt_int(h.percentile(99.9)), fmt_int(h.max())});
        // One row per process, with the device name repeated, so a device without processes adds
        // no row.
        for (const process_count& p : d.processes.top(kTopProcesses))
            procs.push_back({name, std::to_string(p.pid), p.name, fmt_int(p.ios)});
    }
    return "<h2>Workload</h2>\n" +
           html_table({"Device", "GB", "I/Os", "Reads", "Writes", "Read MB", "Write MB", "IOPS", "MB/s",
                       "Sequential", "Min LBA", "Max LBA"},
                      work) +
           "<h2>Service time (µs)</h2>\n" +
           html_table({"Device", "p50", "p90", "p99", "p99.9", "max"}, service) +
           "<h2>Busiest processes</h2>\n" + html_table({"Device", "PID", "Process", "I/Os"}, procs);
}

// Per-device rate over time: I/Os or MB per second of each bin.
std::string rate_chart(const profile_stats& s, const time_profile& tp, bool bytes) {
    xy_chart c{bytes ? "throughput" : "iops",
               bytes ? "Throughput over time" : "Read and write IOPS over time",
               "time from the first I/O (s)",
               bytes ? "MB/s (1 MB = 1,048,576 bytes)" : "I/Os per second",
               false,
               {},
               "bins of " + std::to_string(tp.bin_ms) + " ms"};
    // Turns a count per bin into a rate per second: with 250 ms bins the factor is 4, and 30 reads
    // in a bin are drawn as 120 IOPS. For throughput the factor is further divided by kMB. bin_ms
    // must not be 0.
    const double per_s = 1000.0 / static_cast<double>(tp.bin_ms);
    for (const device_series& d : tp.devices) {
        xy_series r{"read", kReadColour, mark_style::line, {}, 1},
            w{"write", kWriteColour, mark_style::line, {}, 1};
        // Empty bins get a point too, so the line falls to zero in idle times instead of bridging
        // them.
        for (size_t b = 0; b < tp.bins; ++b) {
            const double scale = bytes ? per_s / kMB : per_s;
            r.points.emplace_back(tp.seconds(b),
                                  static_cast<double>(bytes ? d.read_bytes[b] : d.read_ios[b]) * scale);
            w.points.emplace_back(tp.seconds(b),
                                  static_cast<double>(bytes ? d.write_bytes[b] : d.write_ios[b]) * scale);
        }
        // tp.devices holds only the devices chosen for charts, so its position is not the
        // profile's device index; d.device is.
        c.panels.push_back({s.info.devices[d.device].name, {r, w}});
    }
    return render_xy(c);
}

// Draws one line per percentile level from histograms that are kept per time bin. The 3.2 % in the
// note is fixed text, not read from those histograms, so it has to be kept in step with their
// precision by hand.
std::string service_chart(const time_profile& tp) {
    xy_chart c{"service-time",
               "Service-time percentiles over time (all devices)",
               "time from the first I/O (s)",
               "service time (µs)",
               false,
               {},
               "within 3.2 % per bin of " + std::to_string(tp.bin_ms) + " ms"};
    const std::pair<double, const char*> levels[] = {{50, "p50"}, {90, "p90"}, {99, "p99"}, {99.9, "p99.9"}};
    // Paired with levels by position; the loop below runs over exactly four of each.
    const char* colours[] = {"#2a9d3a", "#7b4fb0", "#c8322d", "#6b4226"};
    xy_panel p{"", {}};
    for (size_t k = 0; k < 4; ++k) {
        xy_series s{levels[k].second, colours[k], mark_style::line, {}, 1};
        // Bins without I/O are skipped, since no service time exists there and a zero would read
        // as a very fast one.
        for (size_t b = 0; b < tp.bins; ++b)
            if (tp.service[b].count() > 0)
                s.points.emplace_back(tp.seconds(b),
                                      static_cast<double>(tp.service[b].percentile(levels[k].first)));
        p.series.push_back(std::move(s));
    }
    c.panels.push_back(std::move(p));
    return render_xy(c);
}

// Builds all three series in either mode and lets `depth` pick the panel: queue depth alone, or
// host and disk side together because they share a unit.
std::string latency_chart(const profile_stats& s, bool depth) {
    xy_chart c{depth ? "queue-depth" : "latency",
               depth ? "Queue depth over time" : "Host-side and disk-side latency per I/O",
               "time (s, latency buckets of " + std::to_string(s.info.latency_interval) + " s)",
               depth ? "I/Os in flight (mean)" : "latency per I/O (µs)",
               false,
               {},
               ""};
    xy_series host{"host side", "#138d90", mark_style::line, {}, 1},
        disk{"disk side", "#7b4fb0", mark_style::line, {}, 1},
        qd{"queue depth", "#444444", mark_style::line, {}, 1};
    for (size_t i = 0; i < s.latency.size(); ++i) {
        const latency_values& l = s.latency[i];
        // Each bucket is drawn at its middle; the axis spans all of them.
        const double t = (static_cast<double>(i) + 0.5) * static_cast<double>(s.info.latency_interval);
        // cpu_us and disk_us are sums over the bucket's I/Os. Dividing by 1 in a bucket without
        // I/Os keeps the points finite.
        const double ios = l.ios ? static_cast<double>(l.ios) : 1.0;
        host.points.emplace_back(t, static_cast<double>(l.cpu_us) / ios);
        disk.points.emplace_back(t, static_cast<double>(l.disk_us) / ios);
        qd.points.emplace_back(t, l.qd);
    }
    // Ends the axis at the edge of the last bucket, half a bucket past its point: 10 buckets of 2
    // s give 20. Buckets dropped by the cap in collect_stats are not part of it.
    c.x_max = static_cast<double>(s.latency.size()) * static_cast<double>(s.info.latency_interval);
    c.panels.push_back(depth ? xy_panel{"", {qd}} : xy_panel{"", {host, disk}});
    return render_xy(c);
}

// One flag selects the class count, the labels and the counters, and these have to change
// together: values are matched to categories by position. Events that are neither read nor write
// appear in neither form of the chart.
std::string class_chart(const profile_stats& s, const time_profile& tp, bool sizes) {
    bar_chart c{sizes ? "sizes" : "alignment",
                sizes ? "I/Os per size class" : "I/Os per start alignment",
                sizes ? "I/O size (at most)" : "largest alignment of the start LBA",
                "I/Os",
                {},
                {}};
    const size_t n = sizes ? DKM_SIZE_CLASSES : DKM_ALIGN_CLASSES;
    for (size_t k = 0; k < n; ++k) c.categories.push_back(sizes ? size_class_label(k) : align_class_label(k));
    for (const device_series& ds : tp.devices) {
        const device_stats& d = s.devices[ds.device];
        bar_series r{"reads", kReadColour, {}}, w{"writes", kWriteColour, {}};
        for (size_t k = 0; k < n; ++k) {
            r.values.push_back(static_cast<double>(sizes ? d.read_count[k] : d.read_align[k]));
            w.values.push_back(static_cast<double>(sizes ? d.write_count[k] : d.write_align[k]));
        }
        c.panels.push_back({s.info.devices[ds.device].name, {r, w}});
    }
    return render_bars(c);
}

std::string lba_chart(const profile_stats& s, const time_profile& tp) {
    // Summed up front because the note is part of the chart's initializer. The total it is
    // compared with covers all devices, including those without a panel.
    size_t points = 0;
    for (const device_series& d : tp.devices) points += d.points.size();
    xy_chart c{"lba",
               "LBA against time",
               "time from the first I/O (s)",
               "start LBA (512-byte blocks)",
               false,
               {},
               fmt_int(points) + " of " + fmt_int(s.total_ios()) +
                   " I/Os drawn (busy devices: one I/O per time x LBA cell, picked at random)"};
    for (const device_series& d : tp.devices) {
        xy_series r{"read", kReadColour, mark_style::points, {}, 1},
            w{"write", kWriteColour, mark_style::points, {}, 1};
        for (const lba_point& p : d.points)
            (p.read ? r : w).points.emplace_back(p.seconds, static_cast<double>(p.lba));
        c.panels.push_back({s.info.devices[d.device].name, {r, w}});
    }
    return render_xy(c);
}

// Service-time distribution in five bins per power of ten, reads and writes.
std::string service_histogram(const profile_stats& s) {
    constexpr int kPerDecade = 5;
    std::vector<double> reads(100, 0), writes(100, 0);
    for (const device_stats& d : s.devices)
        for (int dir = 0; dir < 2; ++dir) {
            const log_histogram& h = dir == 0 ? d.read_service : d.write_service;
            for (size_t i = 0; i < h.buckets(); ++i) {
                if (h.bucket_count(i) == 0) continue;
                // The whole bucket goes to the bin of its middle. At least 1 µs is used because a
                // smaller value has a negative logarithm, which cannot become an index.
                const double mid = std::max(
                    1.0, static_cast<double>(h.bucket_low(i)) + static_cast<double>(h.bucket_width(i)) / 2.0);
                // A middle of 50 µs gives log10 1.699, times 5 is 8.49, so bin 8, which covers
                // about 39.8 to 63.1 µs.
                const size_t k =
                    std::min<size_t>(99, static_cast<size_t>(std::floor(std::log10(mid) * kPerDecade)));
                (dir == 0 ? reads : writes)[k] += static_cast<double>(h.bucket_count(i));
            }
        }
    xy_chart c{"service-histogram",
               "Service-time distribution",
               "service time (µs, log scale)",
               "I/Os",
               true,
               {},
               "5 bins per power of ten"};
    // The bar ratio is the upper edge of a bin over its lower edge, 10^(1/5) or about 1.585, and
    // equals the spacing of the bins. Reads and writes share it and differ in the last value, -1
    // and 1.
    xy_series r{"reads", kReadColour, mark_style::log_bars, {}, std::pow(10.0, 1.0 / kPerDecade), -1};
    xy_series w{"writes", kWriteColour, mark_style::log_bars, {}, r.bar_ratio, 1};
    for (size_t k = 0; k < reads.size(); ++k) {
        // The half step puts x at the middle of the bin on the log axis: bin 8 is drawn at 10^1.7,
        // about 50.1 µs.
        const double x = std::pow(10.0, (static_cast<double>(k) + 0.5) / kPerDecade);
        if (reads[k] > 0) r.points.emplace_back(x, reads[k]);
        if (writes[k] > 0) w.points.emplace_back(x, writes[k]);
    }
    c.panels.push_back({"", {r, w}});
    return render_xy(c);
}

}  // namespace

// Joins the parts in page order; they share no state beyond the two arguments. `tp` has to come
// from the same profile as `s`, because its device numbers index the tables of `s` unchecked.
std::string report_html(const profile_stats& s, const time_profile& tp) {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Profile " +
        xml_escape(s.info.trace_name) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
    out += identity(s) + tables(s) + "<h2>Charts</h2>\n";
    // Tells the reader why the tables list more devices than the charts.
    if (tp.hidden_devices > 0)
        out += "<p>Per-device charts show the " + std::to_string(tp.devices.size()) + " busiest devices; " +
               std::to_string(tp.hidden_devices) + " more are in the tables.</p>\n";
    out += rate_chart(s, tp, false) + rate_chart(s, tp, true) + service_chart(tp) + latency_chart(s, false) +
           latency_chart(s, true) + class_chart(s, tp, true) + class_chart(s, tp, false) + lba_chart(s, tp) +
           service_histogram(s);
    return out + "</body>\n</html>\n";
}

}  // namespace inspect
