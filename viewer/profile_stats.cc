// Accumulates the workload statistics of a profile from its record and
// latency lines, in memory that does not depend on the number of records.
#include "profile_stats.h"

namespace inspect {
namespace {

// Folds one record into its device's totals. An event that is neither read nor write still counts
// in ios, the LBA range, the service times and the processes, but in no byte, size or alignment
// figure; reads + writes + other equals ios.
void add_record(device_stats* d, const record_line& r) {
    // Widened before multiplying: 8,388,608 blocks are 2^32 bytes, which 32-bit arithmetic would
    // wrap to 0.
    const uint64_t bytes = static_cast<uint64_t>(r.blocks) * 512;
    const uint64_t end = r.start_lba + r.blocks;
    // The tests here need the state left by earlier records, so next_lba and ios change only after
    // them. An I/O of 8 blocks at LBA 100 ends at 108, and a next one starting at 108 is
    // sequential. The ios test keeps a first I/O at LBA 0 from matching the initial next_lba.
    if (d->ios > 0 && r.start_lba == d->next_lba) ++d->sequential;
    if (d->ios == 0 || r.start_lba < d->min_lba) d->min_lba = r.start_lba;
    if (d->ios == 0 || end > d->max_lba) d->max_lba = end;
    d->next_lba = end;
    ++d->ios;
    const int size = dkm_size_class_of(r.blocks);
    const int align = dkm_align_class_of(r.start_lba);
    if (dkm_is_read_type(r.type)) {
        ++d->reads;
        d->read_bytes += bytes;
        ++d->read_count[size];
        d->read_size_bytes[size] += bytes;
        ++d->read_align[align];
        d->read_service.add(r.service_us);
    } else if (dkm_is_write_type(r.type)) {
        ++d->writes;
        d->write_bytes += bytes;
        ++d->write_count[size];
        d->write_size_bytes[size] += bytes;
        ++d->write_align[align];
        d->write_service.add(r.service_us);
    } else {
        ++d->other;
    }
    d->service.add(r.service_us);
    d->service_sum_us += r.service_us;
    d->processes.add(r.process_id, r.process_name);
}

}  // namespace

double profile_stats::span_seconds() const {
    const uint64_t ms = last_ms > first_ms ? last_ms - first_ms : 0;
    // Without records both ends are 0 and the result is 0.001, so callers can divide by it.
    return (ms > 0 ? static_cast<double>(ms) : 1.0) / 1000.0;
}

uint64_t profile_stats::total_ios() const {
    uint64_t n = 0;
    for (const device_stats& d : devices) n += d.ios;
    return n;
}

bool collect_stats(const std::string& path, profile_stats* stats, std::string* error) {
    profile_source source;
    if (!source.open(path, error)) return false;
    stats->info = source.info();
    stats->devices.assign(stats->info.devices.size(), device_stats{});
    bool any = false;
    const auto on_record = [&](const record_line& r) {
        // The id comes from the line and indexes devices; a record outside the table also leaves
        // the time span untouched.
        if (r.device_id < 0 || static_cast<size_t>(r.device_id) >= stats->devices.size()) return;
        const uint64_t end_ms = r.start_ms + r.service_us / 1000;
        if (!any || r.start_ms < stats->first_ms) stats->first_ms = r.start_ms;
        if (!any || end_ms > stats->last_ms) stats->last_ms = end_ms;
        any = true;
        add_record(&stats->devices[static_cast<size_t>(r.device_id)], r);
    };
    const auto on_latency = [&](const latency_values& l) {
        if (stats->latency.size() < kMaxLatencyBuckets)
            stats->latency.push_back(l);
        else
            ++stats->latency_dropped;
    };
    stats->counts = source.walk(on_record, on_latency);
    // Runs after the walk because it takes the final record count.
    stats->account =
        read_account(path, stats->info.trace_name, stats->info.start_time, stats->counts.records);
    return true;
}

const char* size_class_label(size_t c) {
    static const char* const labels[DKM_SIZE_CLASSES] = {"<=512B", "<=4K",  "<=16K",  "<=64K", "<=256K",
                                                         "<=512K", "<=16M", "<=256M", "<=1G",  ">1G"};
    return c < DKM_SIZE_CLASSES ? labels[c] : "?";
}

const char* align_class_label(size_t c) {
    static const char* const labels[DKM_ALIGN_CLASSES] = {"512B", "1K", "2K", "4K", "8K", "16K", "32K"};
    return c < DKM_ALIGN_CLASSES ? labels[c] : "?";
}

uint64_t size_class_max_bytes(size_t c) {
    // Bounds are in 512-byte blocks: a bound of 8 gives 4096.
    return c + 1 < DKM_SIZE_CLASSES ? static_cast<uint64_t>(dkm_size_class_bound[c]) * 512 : 0;
}

}  // namespace inspect
