// The summary of a set of profiles as text: the common axis, one row per
// host and their total, the busiest windows with each host's share, service
// times per host and the mix of all I/Os.
#include <cstdio>
#include <ctime>

#include "fleet_summary.h"
#include "summary.h"
#include "text_table.h"

namespace inspect {
namespace {

std::string offset_text(const host_stats& h) {
    // Alignability is tested first, so "unknown" is left for a host that is on the axis by its
    // header time alone, with no offset to correct it.
    if (!h.clock.alignable) return "not alignable";
    return h.clock.offset_ms ? fmt_fixed(*h.clock.offset_ms, 3) : "unknown";
}

std::string identity(const fleet_stats& f) {
    std::string out = "Profiles      " + std::to_string(f.hosts.size()) + " hosts, " +
                      std::to_string(f.alignable_hosts()) + " on the common time axis\n";
    // An axis without cells has no end or cell width worth printing, so these lines depend on the
    // cells and not on the number of alignable hosts, which can be above 0 when none of their
    // records were counted.
    if (f.cells > 0) {
        out += "Common axis   " + utc_ms_text(f.origin_ms) + " to " + utc_ms_text(cell_time_ms(f, f.cells)) +
               " (cells of " + std::to_string(f.cell_ms) + " ms)\n";
        out += "Alignment     " + alignment_note(f) + "\n";
    }
    out += "I/O records   " + fmt_int(f.total_ios()) + "\n";
    for (const host_stats& h : f.hosts) out += account_line(h.account, h.name);
    for (const host_stats& h : f.hosts)
        if (!h.clock.alignable)
            out +=
                "Not alignable " + h.name + ": " + h.clock.note + "; in the totals, not on the time axis\n";
    return out;
}

std::string hosts(const fleet_stats& f) {
    text_table t({"Host", "Start (header)", "Clock offset ms", "I/Os", "Reads", "Writes", "Read MB",
                  "Write MB", "IOPS", "MB/s"});
    uint64_t reads = 0, writes = 0, read_bytes = 0, write_bytes = 0;
    for (const host_stats& h : f.hosts) {
        t.row({h.name, utc_text(h.info.start_time), offset_text(h), fmt_int(h.ios), fmt_int(h.reads),
               fmt_int(h.writes), fmt_fixed(static_cast<double>(h.read_bytes) / kMB, 2),
               fmt_fixed(static_cast<double>(h.write_bytes) / kMB, 2), fmt_fixed(h.iops(), 1),
               fmt_fixed(h.mb_per_s(), 2)});
        reads += h.reads;
        writes += h.writes;
        read_bytes += h.read_bytes;
        write_bytes += h.write_bytes;
    }
    // The rates are sums of the unrounded host rates, so they can differ in the last digit from
    // the sum of the printed column. The I/O count can be more than reads plus writes, as in the
    // rows above.
    t.row({"total", "", "", fmt_int(f.total_ios()), fmt_int(reads), fmt_int(writes),
           fmt_fixed(static_cast<double>(read_bytes) / kMB, 2),
           fmt_fixed(static_cast<double>(write_bytes) / kMB, 2), fmt_fixed(f.total_iops(), 1),
           fmt_fixed(f.total_mb_per_s(), 2)});
    return "Hosts (MB = 1,048,576 bytes; rates over each host's records span, the total their sum)\n" +
           t.render();
}

// Needs an axis with at least one cell, which fleet_summary_text checks; otherwise the window
// would be 0 s long and the rates would divide by zero.
std::string window(const fleet_stats& f, const window_peak& w, const char* measure) {
    const double seconds = f.window_seconds(w);
    const int64_t start = cell_time_ms(f, w.first_cell);
    text_table t({"Host", "I/Os", "IOPS", "MB/s", "I/O share", "Byte share"});
    for (size_t i = 0; i < f.hosts.size(); ++i) {
        // The loop index must stay that of f.hosts, since the window's per host vectors also hold
        // entries for the hosts skipped here.
        if (!f.hosts[i].clock.alignable) continue;
        const double ios = static_cast<double>(w.host_ios[i]), bytes = static_cast<double>(w.host_bytes[i]);
        t.row({f.hosts[i].name, fmt_int(w.host_ios[i]), fmt_fixed(ios / seconds, 1),
               fmt_fixed(bytes / kMB / seconds, 2),
               fmt_percent(w.ios ? ios / static_cast<double>(w.ios) : 0.0),
               fmt_percent(w.bytes ? bytes / static_cast<double>(w.bytes) : 0.0)});
    }
    // The rates divide by the full window length even where the window runs past the end of the
    // axis. That length is the one used, which may not be the one asked for.
    return "Busiest " + fmt_fixed(seconds, 3) + " s by " + measure + ": from " + utc_ms_text(start) + ", " +
           fmt_fixed(static_cast<double>(w.ios) / seconds, 1) + " IOPS, " +
           fmt_fixed(static_cast<double>(w.bytes) / kMB / seconds, 2) + " MB/s\n" + t.render();
}

std::string service(const fleet_stats& f) {
    text_table t({"Host", "p50", "p90", "p99", "p99.9", "max", "mean"});
    for (const host_stats& h : f.hosts) {
        const log_histogram& s = h.service;
        // Built from the exact sum, so the error bound in the heading does not apply to it; the
        // test covers a host without records.
        const double mean =
            s.count() ? static_cast<double>(h.service_sum_us) / static_cast<double>(s.count()) : 0.0;
        t.row({h.name, fmt_int(s.percentile(50)), fmt_int(s.percentile(90)), fmt_int(s.percentile(99)),
               fmt_int(s.percentile(99.9)), fmt_int(s.max()), fmt_fixed(mean, 1)});
    }
    // The 7 must match the argument of host_stats::service for the printed bound to hold for these
    // percentiles.
    return "Service time per host, µs (percentiles within " +
           fmt_fixed(log_histogram(7).relative_error() * 100.0, 2) + " %; max exact)\n" + t.render();
}

std::string sizes(const fleet_stats& f) {
    text_table t({"Size class", "Reads", "Writes", "Read MB", "Write MB"});
    uint64_t reads = 0, writes = 0;
    for (size_t c = 0; c < DKM_SIZE_CLASSES; ++c) {
        t.row({size_class_label(c), fmt_int(f.read_count[c]), fmt_int(f.write_count[c]),
               fmt_fixed(static_cast<double>(f.read_size_bytes[c]) / kMB, 2),
               fmt_fixed(static_cast<double>(f.write_size_bytes[c]) / kMB, 2)});
        reads += f.read_count[c];
        writes += f.write_count[c];
    }
    // The sum of the class counts leaves out records that are neither reads nor writes, so the
    // share can rest on fewer I/Os than the total row shows.
    const double all = static_cast<double>(reads + writes);
    return "Read/write mix and size classes, all hosts (reads " +
           fmt_percent(all > 0 ? static_cast<double>(reads) / all : 0.0) + ")\n" + t.render();
}

}  // namespace

int64_t cell_time_ms(const fleet_stats& f, size_t cell) {
    // The cell may equal f.cells, which gives the end of the axis: with 100 ms cells, cell 25
    // starts 2,500 ms after the origin.
    return f.origin_ms + static_cast<int64_t>(cell * f.cell_ms);
}

std::string utc_ms_text(int64_t ms) {
    // Rounds down for times before the epoch too, as plain division would round toward zero. For
    // -1 ms this gives second -1, and the remainder is -1 + 1000 = 999, so the text ends in
    // 59.999.
    const int64_t s = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const time_t t = static_cast<time_t>(s);
    struct tm tm {};
    // Stays "?" if gmtime_r cannot represent the time, so the caller still gets printable text.
    char text[64] = "?";
    if (gmtime_r(&t, &tm) != nullptr) {
        char head[48];
        std::strftime(head, sizeof head, "%Y-%m-%d %H:%M:%S", &tm);
        // The remainder lies between 0 and 999 thanks to the rounding above, and is padded to
        // three digits: 7 ms prints as .007.
        std::snprintf(text, sizeof text, "%s.%03d UTC", head, static_cast<int>(ms - s * 1000));
    }
    return text;
}

std::string alignment_note(const fleet_stats& f) {
    bool unknown = false;
    // One alignable host without an offset is enough to weaken the note. Hosts off the axis do not
    // matter here, as they have no place on it.
    for (const host_stats& h : f.hosts) unknown = unknown || (h.clock.alignable && !h.clock.offset_ms);
    std::string note =
        "hosts placed by their header start time (whole seconds) corrected by their clock offset: "
        "within 1 s of each other";
    if (unknown) note += ", plus the unknown offset of hosts without a time service reading";
    return note;
}

std::string fleet_summary_text(const fleet_stats& f) {
    std::string out = identity(f) + "\n" + hosts(f) + "\n";
    // Both windows are left out when the axis is empty, while the tables after them cover all
    // hosts, alignable or not.
    if (f.cells > 0) out += window(f, f.by_iops, "IOPS") + "\n" + window(f, f.by_bytes, "MB/s") + "\n";
    return out + service(f) + "\n" + sizes(f);
}

}  // namespace inspect
