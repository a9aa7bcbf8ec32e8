// Builds the JSON summary: profile identity and span, per-device workload,
// and the latency buckets with per-I/O latencies and queue depth.
#include <ctime>

#include "summary.h"

namespace inspect {
namespace {

using json = nlohmann::ordered_json;

// `sum` must be the total of the same values that were added to `h`; add_record updates both
// together. The mean therefore comes from the exact sum rather than from buckets, and is 0 for an
// empty histogram.
json percentiles(const log_histogram& h, uint64_t sum) {
    return {{"p50", h.percentile(50)},
            {"p90", h.percentile(90)},
            {"p99", h.percentile(99)},
            {"p999", h.percentile(99.9)},
            {"max", h.max()},
            {"mean", h.count() ? static_cast<double>(sum) / static_cast<double>(h.count()) : 0.0}};
}

json size_classes(const device_stats& d) {
    // Starts as an array so that the result is [] rather than null when nothing is appended; the
    // other row builders do the same.
    json rows = json::array();
    // All classes are listed, also those with no I/O, so a row's position is its class number. The
    // open last class has max_bytes 0, which means no limit.
    for (size_t c = 0; c < DKM_SIZE_CLASSES; ++c)
        rows.push_back({{"class", dkm_size_class_name[c]},
                        {"label", size_class_label(c)},
                        {"max_bytes", size_class_max_bytes(c)},
                        {"reads", d.read_count[c]},
                        {"writes", d.write_count[c]},
                        {"read_bytes", d.read_size_bytes[c]},
                        {"write_bytes", d.write_size_bytes[c]}});
    return rows;
}

json alignment(const device_stats& d) {
    json rows = json::array();
    for (size_t c = 0; c < DKM_ALIGN_CLASSES; ++c)
        rows.push_back({{"class", dkm_align_class_name[c]},
                        {"label", align_class_label(c)},
                        {"reads", d.read_align[c]},
                        {"writes", d.write_align[c]}});
    return rows;
}

json processes(const device_stats& d) {
    json rows = json::array();
    for (const process_count& p : d.processes.top(kTopProcesses))
        rows.push_back({{"pid", p.pid}, {"name", p.name}, {"ios", p.ios}});
    return rows;
}

json device(const profile_stats& s, size_t i) {
    const device_stats& d = s.devices[i];
    // The span is that of the whole profile, not of this device, so the rates of several devices
    // can be added up.
    const double span = s.span_seconds();
    // The library turns a list of pairs that each start with a string into an object, and
    // ordered_json keeps the keys in the order written here. "iops" counts all I/Os, so it exceeds
    // read_iops plus write_iops when other_ios is not 0.
    return {
        {"name", s.info.devices[i].name},
        {"capacity_gb", s.info.devices[i].capacity_gb},
        {"ios", d.ios},
        {"reads", d.reads},
        {"writes", d.writes},
        {"other_ios", d.other},
        {"read_bytes", d.read_bytes},
        {"write_bytes", d.write_bytes},
        {"iops", static_cast<double>(d.ios) / span},
        {"read_iops", static_cast<double>(d.reads) / span},
        {"write_iops", static_cast<double>(d.writes) / span},
        {"mb_per_s", static_cast<double>(d.read_bytes + d.write_bytes) / kMB / span},
        {"read_mb_per_s", static_cast<double>(d.read_bytes) / kMB / span},
        {"write_mb_per_s", static_cast<double>(d.write_bytes) / kMB / span},
        {"min_lba", d.min_lba},
        {"max_lba", d.max_lba},
        {"sequential_ios", d.sequential},
        {"sequential_share", d.ios ? static_cast<double>(d.sequential) / static_cast<double>(d.ios) : 0.0},
        {"service_time_us", percentiles(d.service, d.service_sum_us)},
        {"size_classes", size_classes(d)},
        {"alignment", alignment(d)},
        {"processes", processes(d)},
        {"processes_exact", d.processes.exact()}};
}

// Only buckets past the cap are dropped, so the index still gives the time: with a width of 2,
// bucket 3 starts at second 6. A bucket without I/Os reports 0 for both per-I/O latencies instead
// of dividing by zero.
json latency(const profile_stats& s) {
    json buckets = json::array();
    const int64_t width = s.info.latency_interval;
    for (size_t i = 0; i < s.latency.size(); ++i) {
        const latency_values& l = s.latency[i];
        const double ios = static_cast<double>(l.ios);
        buckets.push_back({{"index", i},
                           {"start_seconds", static_cast<int64_t>(i) * width},
                           {"ios", l.ios},
                           {"iops", l.iops},
                           {"host_us_per_io", l.ios ? static_cast<double>(l.cpu_us) / ios : 0.0},
                           {"disk_us_per_io", l.ios ? static_cast<double>(l.disk_us) / ios : 0.0},
                           {"queue_depth", l.qd}});
    }
    return {{"interval_seconds", width},
            {"avg_host_us", s.info.avg_cpu_lat},
            {"avg_disk_us", s.info.avg_disk_lat},
            {"avg_queue_depth", s.info.avg_qd},
            {"buckets_not_listed", s.latency_dropped},
            {"buckets", buckets}};
}

}  // namespace

std::string utc_text(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    // Stays "?" when gmtime_r fails, which happens for a year that does not fit the tm fields. As
    // an example of success, 86400 gives "1970-01-02 00:00:00 UTC".
    char text[64] = "?";
    if (gmtime_r(&t, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// Three outcomes: no account gives null, one that could not be read gives its note, and one that
// was read gives its values. "complete" is null in the second case, because neither true nor false
// is known.
nlohmann::ordered_json account_json(const profile_account& a) {
    if (a.found == profile_account::kAbsent) return nullptr;
    if (a.found != profile_account::kRead)
        return {{"file", a.path}, {"read", false}, {"complete", nullptr}, {"note", a.note}};
    return {{"file", a.path},
            {"read", true},
            {"complete", a.complete},
            {"source", a.source},
            {"kernel", a.kernel},
            {"events_lost", a.events_lost},
            {"io_missing_share", a.io_missing_share},
            {"requests_forgotten", a.requests_forgotten},
            {"completions_not_profiled", a.completions_not_profiled}};
}

// Reads, writes and bytes are summed here in the loop that builds the device entries, while "ios"
// comes from total_ios() and also contains events of other types.
nlohmann::ordered_json summary_json(const profile_stats& s) {
    uint64_t reads = 0, writes = 0, read_bytes = 0, write_bytes = 0;
    json devices = json::array();
    for (size_t i = 0; i < s.devices.size(); ++i) {
        reads += s.devices[i].reads;
        writes += s.devices[i].writes;
        read_bytes += s.devices[i].read_bytes;
        write_bytes += s.devices[i].write_bytes;
        devices.push_back(device(s, i));
    }
    // The first device can speak for all, since device_stats constructs each `service` histogram
    // with the same precision; without devices there is none to ask.
    const double relative_error = s.devices.empty() ? 0.0 : s.devices[0].service.relative_error();
    return {{"file", s.info.path},
            {"description", s.info.description},
            {"trace_name", s.info.trace_name},
            {"storage_type", s.info.storage_type},
            {"start_time", s.info.start_time},
            {"end_time", s.info.end_time},
            {"start_time_utc", utc_text(s.info.start_time)},
            {"end_time_utc", utc_text(s.info.end_time)},
            {"span_seconds", s.span_seconds()},
            {"ios", s.total_ios()},
            {"reads", reads},
            {"writes", writes},
            {"read_bytes", read_bytes},
            {"write_bytes", write_bytes},
            {"unreadable_lines", s.counts.unreadable_lines},
            {"service_time_relative_error", relative_error},
            {"account", account_json(s.account)},
            {"devices", devices},
            {"latency", latency(s)}};
}

}  // namespace inspect
