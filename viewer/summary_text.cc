// The summary as text: identity and span, then one table per topic with a
// row per device (or per class, process or latency bucket).
#include "summary.h"
#include "text_table.h"

namespace inspect {
namespace {

// Latency buckets listed in the text form; longer sections are thinned evenly.
constexpr size_t kLatencyRows = 24;

// Two decimals are kept, so a non-zero total under about 5 KB prints as 0.00.
std::string mb(uint64_t bytes) {
    return fmt_fixed(static_cast<double>(bytes) / kMB, 2);
}

// Each label is padded by hand to 14 characters, the width account_line pads its own label to, so
// the values line up. A new label has to keep that width.
std::string identity(const profile_stats& s) {
    std::string out;
    out += "Profile       " + s.info.trace_name + " (" + s.info.path + ")\n";
    out += "Description   " + s.info.description + "\n";
    out += "Storage type  " + s.info.storage_type + "\n";
    out += "Capture       " + utc_text(s.info.start_time) + " to " + utc_text(s.info.end_time) + "\n";
    out += "Records span  " + fmt_fixed(s.span_seconds(), 3) + " s (first issue to last completion)\n";
    out += "I/O records   " + fmt_int(s.total_ios());
    if (s.counts.unreadable_lines > 0)
        out += " (" + fmt_int(s.counts.unreadable_lines) + " unreadable lines skipped)";
    // account_line returns either a whole line with its newline or nothing, so the newline added
    // here ends the I/O records line in both cases.
    return out + "\n" + account_line(s.account, "");
}

}  // namespace

// Defined outside the unnamed namespace, so other units can link to it; identity calls it above
// this point through a header's declaration. An empty notice text gives an empty string, not a
// blank line.
std::string account_line(const profile_account& a, const std::string& name) {
    const account_notice n = notice_of(a);
    if (n.text.empty()) return "";
    // A 7-character label gets 7 blanks; one of 14 or more gets a single blank. The size is
    // compared before subtracting because the unsigned difference would wrap round for a longer
    // label.
    return n.label + std::string(n.label.size() < 14 ? 14 - n.label.size() : 1, ' ') +
           (name.empty() ? "" : name + ": ") + n.text + "\n";
}

namespace {

std::string workload(const profile_stats& s) {
    text_table t({"Device", "GB", "I/Os", "Reads", "Writes", "Read MB", "Write MB", "IOPS", "MB/s",
                  "Sequential", "Min LBA", "Max LBA"});
    // One span serves every device, so the rates of different rows can be compared and added. A
    // device with 1,000 I/Os in a 20 s span shows 50.0 IOPS, even if they all fell within one
    // second.
    const double span = s.span_seconds();
    // s.devices and s.info.devices run in parallel: index i must mean the same device in both.
    for (size_t i = 0; i < s.devices.size(); ++i) {
        const device_stats& d = s.devices[i];
        t.row({s.info.devices[i].name, std::to_string(s.info.devices[i].capacity_gb), fmt_int(d.ios),
               fmt_int(d.reads), fmt_int(d.writes), mb(d.read_bytes), mb(d.write_bytes),
               fmt_fixed(static_cast<double>(d.ios) / span, 1),
               fmt_fixed(static_cast<double>(d.read_bytes + d.write_bytes) / kMB / span, 2),
               fmt_percent(d.ios ? static_cast<double>(d.sequential) / static_cast<double>(d.ios) : 0.0),
               fmt_int(d.min_lba), fmt_int(d.max_lba)});
    }
    return "Workload (MB = 1,048,576 bytes; rates over the records span)\n" + t.render();
}

std::string service(const profile_stats& s) {
    text_table t({"Device", "p50", "p90", "p99", "p99.9", "max", "mean"});
    double error = 0.0;
    for (size_t i = 0; i < s.devices.size(); ++i) {
        const log_histogram& h = s.devices[i].service;
        // The heading has room for one error bound, and the one printed is the last device's;
        // without devices it stays 0.
        error = h.relative_error();
        // The mean uses the sum kept beside the histogram, not its buckets. A device without
        // samples shows 0.0 instead of dividing by zero.
        const double mean =
            h.count() ? static_cast<double>(s.devices[i].service_sum_us) / static_cast<double>(h.count())
                      : 0.0;
        t.row({s.info.devices[i].name, fmt_int(h.percentile(50)), fmt_int(h.percentile(90)),
               fmt_int(h.percentile(99)), fmt_int(h.percentile(99.9)), fmt_int(h.max()), fmt_fixed(mean, 1)});
    }
    return "Service time, µs (percentiles within " + fmt_fixed(error * 100.0, 2) + " %; max exact)\n" +
           t.render();
}

// The table is transposed: classes are rows and each device adds two columns, so two devices give
// five columns. Header names come from s.info.devices and cells from s.devices, so both must have
// the same order and length.
std::string sizes(const profile_stats& s) {
    std::vector<std::string> head{"Size class"};
    for (const device_info& d : s.info.devices) {
        head.push_back(d.name + " reads");
        head.push_back(d.name + " writes");
    }
    text_table t(head);
    // Classes with no I/Os keep their row, so the table has the same rows for every profile.
    for (size_t c = 0; c < DKM_SIZE_CLASSES; ++c) {
        std::vector<std::string> row{size_class_label(c)};
        for (const device_stats& d : s.devices) {
            row.push_back(fmt_int(d.read_count[c]));
            row.push_back(fmt_int(d.write_count[c]));
        }
        t.row(row);
    }
    return "I/Os per size class\n" + t.render();
}

// Laid out as in sizes, reads before writes for each device, but fed from the per-alignment
// counters.
std::string alignment(const profile_stats& s) {
    std::vector<std::string> head{"Alignment"};
    for (const device_info& d : s.info.devices) {
        head.push_back(d.name + " reads");
        head.push_back(d.name + " writes");
    }
    text_table t(head);
    for (size_t c = 0; c < DKM_ALIGN_CLASSES; ++c) {
        std::vector<std::string> row{align_class_label(c)};
        for (const device_stats& d : s.devices) {
            row.push_back(fmt_int(d.read_align[c]));
            row.push_back(fmt_int(d.write_align[c]));
        }
        t.row(row);
    }
    return "I/Os per start alignment\n" + t.render();
}

std::string processes(const profile_stats& s) {
    text_table t({"Device", "PID", "Process", "I/Os", "Share"});
    for (size_t i = 0; i < s.devices.size(); ++i) {
        const device_stats& d = s.devices[i];
        // Rows are grouped by device, busiest process first. The share is of that device's I/Os,
        // not the whole profile's, and a count that top_processes overestimates raises it too.
        for (const process_count& p : d.processes.top(kTopProcesses))
            t.row({s.info.devices[i].name, std::to_string(p.pid), p.name, fmt_int(p.ios),
                   fmt_percent(d.ios ? static_cast<double>(p.ios) / static_cast<double>(d.ios) : 0.0)});
    }
    return "Busiest processes\n" + t.render();
}

std::string latency(const profile_stats& s) {
    text_table t({"Bucket", "Start s", "I/Os", "IOPS", "Host µs/IO", "Disk µs/IO", "Queue depth"});
    const size_t n = s.latency.size();
    // Rounding up keeps the table within kLatencyRows. With 100 buckets the step is 123 / 24 = 5,
    // giving 20 rows; rounding down would give 4 and 25 rows.
    const size_t step = n > kLatencyRows ? (n + kLatencyRows - 1) / kLatencyRows : 1;
    for (size_t i = 0; i < n; i += step) {
        const latency_values& l = s.latency[i];
        // An empty bucket divides by 1, so its row is still printed without a division by zero.
        const double ios = l.ios ? static_cast<double>(l.ios) : 1.0;
        // The number is the bucket's place in the profile, not the row's. With a step of 5 and 60
        // s buckets, the second row shows bucket 5 starting at 300 s.
        t.row({std::to_string(i), std::to_string(static_cast<int64_t>(i) * s.info.latency_interval),
               fmt_int(l.ios), std::to_string(l.iops), fmt_fixed(static_cast<double>(l.cpu_us) / ios, 1),
               fmt_fixed(static_cast<double>(l.disk_us) / ios, 1), fmt_fixed(l.qd, 3)});
    }
    std::string title = "Latency buckets (" + std::to_string(s.info.latency_interval) + " s each";
    if (step > 1) title += "; every " + std::to_string(step) + "th of " + std::to_string(n) + " shown";
    // A profile without latency buckets gets "(none)" in place of a table with only a header.
    return title + ")\n" + (n ? t.render() : "(none)\n");
}

}  // namespace

// Sections only read the statistics, so their order here is purely the order of the output.
// identity already ends its last line, so the newline after it makes a blank separator line.
std::string summary_text(const profile_stats& s) {
    return identity(s) + "\n" + workload(s) + "\n" + service(s) + "\n" + sizes(s) + "\n" + alignment(s) +
           "\n" + processes(s) + "\n" + latency(s);
}

}  // namespace inspect
