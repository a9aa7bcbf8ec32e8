// Builds the JSON summary of a set of profiles: the hosts, their total, the
// busiest windows of the common axis and the mix of all I/Os.
#include "fleet_summary.h"
#include "summary.h"

namespace inspect {
namespace {

using json = nlohmann::ordered_json;

// The percentiles are the histogram's approximations, while the mean divides the separately kept
// exact sum by the count. A host without records gets a mean of 0.
json service_times(const host_stats& h) {
    const log_histogram& s = h.service;
    return {
        {"p50", s.percentile(50)},
        {"p90", s.percentile(90)},
        {"p99", s.percentile(99)},
        {"p999", s.percentile(99.9)},
        {"max", s.max()},
        {"mean", s.count() ? static_cast<double>(h.service_sum_us) / static_cast<double>(s.count()) : 0.0}};
}

// An unknown offset and an unneeded reason are written as null, so the keys are the same for each
// host. Both arms of those conditionals are wrapped in json because they must share one type.
json host(const host_stats& h) {
    return {{"name", h.name},
            {"file", h.info.path},
            {"trace_name", h.info.trace_name},
            {"start_time", h.info.start_time},
            {"start_time_utc", utc_text(h.info.start_time)},
            {"clock_offset_ms", h.clock.offset_ms ? json(*h.clock.offset_ms) : json(nullptr)},
            {"alignable", h.clock.alignable},
            {"not_alignable_reason", h.clock.alignable ? json(nullptr) : json(h.clock.note)},
            {"span_seconds", h.span_seconds()},
            {"ios", h.ios},
            {"reads", h.reads},
            {"writes", h.writes},
            {"read_bytes", h.read_bytes},
            {"write_bytes", h.write_bytes},
            {"iops", h.iops()},
            {"mb_per_s", h.mb_per_s()},
            {"service_time_us", service_times(h)},
            {"unreadable_lines", h.counts.unreadable_lines},
            {"account", account_json(h.account)}};
}

// Covers hosts off the time axis too. The I/O count includes records that are neither reads nor
// writes, while the byte totals cover only those two kinds.
json total(const fleet_stats& f) {
    uint64_t reads = 0, writes = 0, read_bytes = 0, write_bytes = 0;
    for (const host_stats& h : f.hosts) {
        reads += h.reads;
        writes += h.writes;
        read_bytes += h.read_bytes;
        write_bytes += h.write_bytes;
    }
    return {{"ios", f.total_ios()},
            {"reads", reads},
            {"writes", writes},
            {"read_bytes", read_bytes},
            {"write_bytes", write_bytes},
            {"iops", f.total_iops()},
            {"mb_per_s", f.total_mb_per_s()}};
}

json window(const fleet_stats& f, const window_peak& w) {
    // With no axis the window_peak still has its default of zero cells, and its length of 0 s
    // would become the divisor of the rates below.
    if (f.cells == 0) return nullptr;
    const double seconds = f.window_seconds(w);
    json by_host = json::array();
    for (size_t i = 0; i < f.hosts.size(); ++i) {
        // Skipped by index, because host_ios and host_bytes have an entry for each host, with
        // zeros for those off the axis.
        if (!f.hosts[i].clock.alignable) continue;
        const double ios = static_cast<double>(w.host_ios[i]), bytes = static_cast<double>(w.host_bytes[i]);
        // Shares are parts of the window's own total: 300 of 1,200 I/Os give 0.25. A window
        // without bytes gives byte shares of 0.
        by_host.push_back({{"name", f.hosts[i].name},
                           {"ios", w.host_ios[i]},
                           {"bytes", w.host_bytes[i]},
                           {"iops", ios / seconds},
                           {"mb_per_s", bytes / kMB / seconds},
                           {"ios_share", w.ios ? ios / static_cast<double>(w.ios) : 0.0},
                           {"bytes_share", w.bytes ? bytes / static_cast<double>(w.bytes) : 0.0}});
    }
    // The start is written as epoch seconds with a fraction, 1700000000250 ms as 1700000000.25.
    // The offset counts from the axis start: cell 1234 of 10 ms cells is 12.34 s.
    const int64_t start = cell_time_ms(f, w.first_cell);
    return {{"seconds", seconds},
            {"start_time", static_cast<double>(start) / 1000.0},
            {"start_time_utc", utc_ms_text(start)},
            {"start_offset_seconds", static_cast<double>(w.first_cell * f.cell_ms) / 1000.0},
            {"ios", w.ios},
            {"bytes", w.bytes},
            {"iops", static_cast<double>(w.ios) / seconds},
            {"mb_per_s", static_cast<double>(w.bytes) / kMB / seconds},
            {"by_host", by_host}};
}

json axis(const fleet_stats& f) {
    if (f.cells == 0) return nullptr;
    // f.cells is one past the last cell, so this is where the last cell ends, not the last
    // completion: 2,500 cells of 100 ms span 250 s.
    const int64_t end = cell_time_ms(f, f.cells);
    return {{"start_time", static_cast<double>(f.origin_ms) / 1000.0},
            {"start_time_utc", utc_ms_text(f.origin_ms)},
            {"end_time_utc", utc_ms_text(end)},
            {"seconds", static_cast<double>(end - f.origin_ms) / 1000.0},
            {"cell_ms", f.cell_ms},
            {"alignable_hosts", f.alignable_hosts()},
            {"alignment", alignment_note(f)}};
}

json size_classes(const fleet_stats& f) {
    json rows = json::array();
    // A class without I/Os still gets its row, so the array has a fixed length and order.
    for (size_t c = 0; c < DKM_SIZE_CLASSES; ++c)
        rows.push_back({{"class", dkm_size_class_name[c]},
                        {"label", size_class_label(c)},
                        {"max_bytes", size_class_max_bytes(c)},
                        {"reads", f.read_count[c]},
                        {"writes", f.write_count[c]},
                        {"read_bytes", f.read_size_bytes[c]},
                        {"write_bytes", f.write_size_bytes[c]}});
    return rows;
}

}  // namespace

nlohmann::ordered_json fleet_summary_json(const fleet_stats& f) {
    json hosts = json::array();
    for (const host_stats& h : f.hosts) hosts.push_back(host(h));
    const json t = total(f);
    // Reads plus writes, not the total's ios, so that records of other kinds do not lower the read
    // share.
    const double ios = static_cast<double>(t["reads"].get<uint64_t>() + t["writes"].get<uint64_t>());
    // The histogram built here only supplies the error bound. Its argument must stay equal to that
    // of host_stats::service, or the bound would not belong to the percentiles reported. The
    // length asked for can differ from each window's own seconds, which are rounded to whole cells
    // and capped at the axis.
    return {{"hosts", hosts},
            {"total", t},
            {"axis", axis(f)},
            {"window_seconds_asked", f.window_asked_s},
            {"peak_window", window(f, f.by_iops)},
            {"peak_throughput_window", window(f, f.by_bytes)},
            {"read_share", ios > 0 ? static_cast<double>(t["reads"].get<uint64_t>()) / ios : 0.0},
            {"size_classes", size_classes(f)},
            {"service_time_relative_error", log_histogram(7).relative_error()}};
}

}  // namespace inspect
