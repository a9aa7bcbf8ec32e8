// Accumulates a set of profiles on one wall-clock axis and finds its busiest
// windows.
#include "fleet_stats.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "summary.h"

namespace inspect {
namespace {

// Ten times wider cells on every host's axis.
void coarsen(fleet_stats* f) {
    // The width is shared by all hosts, so the loop also folds the vectors of hosts already read;
    // folding one host alone would leave the others on a different scale.
    f->cell_ms *= 10;
    for (host_stats& h : f->hosts)
        for (std::vector<uint64_t>* v : {&h.cell_ios, &h.cell_bytes}) {
            // Rounded up so that a partial last group keeps a cell: 25 cells become 3, the last
            // one holding old cells 20 to 24. An empty vector stays empty.
            std::vector<uint64_t> wide((v->size() + 9) / 10, 0);
            for (size_t i = 0; i < v->size(); ++i) wide[i / 10] += (*v)[i];
            v->swap(wide);
        }
}

// `at_ms`: the I/O's issue on the axis, ms from its origin.
void place(fleet_stats* f, host_stats* h, uint64_t at_ms, uint64_t bytes) {
    while (at_ms / f->cell_ms >= kMaxCells) coarsen(f);
    // Taken only after the loop has settled the width: with 1 ms cells, an I/O at 250,000 ms
    // widens the axis twice, to 100 ms, and lands in cell 2500.
    const size_t c = static_cast<size_t>(at_ms / f->cell_ms);
    if (h->cell_ios.size() <= c) {
        h->cell_ios.resize(c + 1, 0);
        h->cell_bytes.resize(c + 1, 0);
    }
    ++h->cell_ios[c];
    h->cell_bytes[c] += bytes;
}

// A record that is neither a read nor a write still counts in ios, the service times and the axis
// cells, but not in the read and write totals or the size classes, so ios can exceed reads plus
// writes.
void add_record(fleet_stats* f, host_stats* h, const record_line& r) {
    const uint64_t bytes = static_cast<uint64_t>(r.blocks) * 512;
    const uint64_t end_ms = r.start_ms + r.service_us / 1000;
    // These tests must run before ios is incremented: an ios of 0 marks the first record, whose
    // times replace the initial zeros. Without that case first_ms would stay 0.
    if (h->ios == 0 || r.start_ms < h->first_ms) h->first_ms = r.start_ms;
    if (h->ios == 0 || end_ms > h->last_ms) h->last_ms = end_ms;
    ++h->ios;
    const int size = dkm_size_class_of(r.blocks);
    if (dkm_is_read_type(r.type)) {
        ++h->reads;
        h->read_bytes += bytes;
        ++f->read_count[size];
        f->read_size_bytes[size] += bytes;
    } else if (dkm_is_write_type(r.type)) {
        ++h->writes;
        h->write_bytes += bytes;
        ++f->write_count[size];
        f->write_size_bytes[size] += bytes;
    }
    h->service.add(r.service_us);
    h->service_sum_us += r.service_us;
    // The difference cannot be negative: the axis origin is the earliest one among the alignable
    // hosts, and collect_fleet settles it before any record is read.
    if (h->clock.alignable)
        place(f, h, static_cast<uint64_t>(h->origin_ms - f->origin_ms) + r.start_ms, bytes);
}

// Hosts of one folder (or one trace name) are told apart by their order.
void distinct_names(std::vector<host_stats>* hosts) {
    // Names are counted first so that the first of several equal ones gets a number too: a, b, a
    // becomes a#1, b, a#2.
    std::map<std::string, int> seen, used;
    for (const host_stats& h : *hosts) ++seen[h.name];
    for (host_stats& h : *hosts)
        if (seen[h.name] > 1) h.name += "#" + std::to_string(++used[h.name]);
}

window_peak busiest(const fleet_stats& f, size_t width, bool by_bytes) {
    std::vector<uint64_t> total(f.cells, 0);
    for (const host_stats& h : f.hosts) {
        const std::vector<uint64_t>& v = by_bytes ? h.cell_bytes : h.cell_ios;
        for (size_t i = 0; i < v.size(); ++i) total[i] += v[i];
    }
    window_peak w;
    w.cells = width;
    // A best window can always be moved right until it starts with an I/O
    // without losing any, so only such starts are tried; the earliest of
    // equal ones wins. Near the end of the axis the window runs past it.
    std::vector<uint64_t> prefix(f.cells + 1, 0);
    // prefix[i] is the sum of the cells before i, so each window costs one subtraction. With
    // totals 0, 3, 0, 5, 1 and a width of 2, the starts 1, 3 and 4 give 3, 6 and 1, and cell 3 is
    // chosen.
    for (size_t i = 0; i < f.cells; ++i) prefix[i + 1] = prefix[i] + total[i];
    uint64_t best = 0;
    for (size_t i = 0; i < f.cells; ++i) {
        if (total[i] == 0) continue;
        const uint64_t sum = prefix[std::min(f.cells, i + width)] - prefix[i];
        if (sum > best) {
            best = sum;
            w.first_cell = i;
        }
    }
    // Both measures are summed over the chosen window, whichever of them chose it. Hosts off the
    // axis have no cells and push zeros, which keeps the indexes equal to those of hosts.
    for (const host_stats& h : f.hosts) {
        uint64_t ios = 0, bytes = 0;
        for (size_t i = w.first_cell; i < w.first_cell + width && i < h.cell_ios.size(); ++i) {
            ios += h.cell_ios[i];
            bytes += h.cell_bytes[i];
        }
        w.host_ios.push_back(ios);
        w.host_bytes.push_back(bytes);
        w.ios += ios;
        w.bytes += bytes;
    }
    return w;
}

}  // namespace

double host_stats::span_seconds() const {
    // A zero span counts as 1 ms so that the rates can divide by it; a host without records gets 0
    // IOPS.
    const uint64_t ms = last_ms > first_ms ? last_ms - first_ms : 0;
    return (ms > 0 ? static_cast<double>(ms) : 1.0) / 1000.0;
}

double host_stats::iops() const {
    return static_cast<double>(ios) / span_seconds();
}

double host_stats::mb_per_s() const {
    return static_cast<double>(read_bytes + write_bytes) / kMB / span_seconds();
}

size_t fleet_stats::alignable_hosts() const {
    return static_cast<size_t>(
        std::count_if(hosts.begin(), hosts.end(), [](const host_stats& h) { return h.clock.alignable; }));
}

double fleet_stats::window_seconds(const window_peak& w) const {
    return static_cast<double>(w.cells * cell_ms) / 1000.0;
}

uint64_t fleet_stats::total_ios() const {
    uint64_t n = 0;
    for (const host_stats& h : hosts) n += h.ios;
    return n;
}

// Not the same as all I/Os over one common span: 1,000 I/Os in 10 s and 1,000 in 100 s give 100 +
// 10 = 110 IOPS.
double fleet_stats::total_iops() const {
    double n = 0;
    for (const host_stats& h : hosts) n += h.iops();
    return n;
}

double fleet_stats::total_mb_per_s() const {
    double n = 0;
    for (const host_stats& h : hosts) n += h.mb_per_s();
    return n;
}

// Expects a newly constructed f, because hosts are appended and counters added to. On failure f
// keeps what was gathered up to then.
bool collect_fleet(const std::vector<std::string>& paths, double window_s, fleet_stats* f,
                   std::string* error) {
    f->window_asked_s = window_s;
    // Headers first: the axis starts at the earliest host's trace time 0.
    bool any_aligned = false;
    for (const std::string& path : paths) {
        profile_source source;
        if (!source.open(path, error)) return false;
        host_stats h;
        h.info = source.info();
        h.name = host_name(path, h.info.trace_name);
        h.clock = read_clock_record(path);
        // A positive offset moves the origin earlier: 250.4 ms takes off 250 ms. A missing offset
        // leaves the header's time as it is.
        h.origin_ms = h.info.start_time * 1000 - std::llround(h.clock.offset_ms.value_or(0.0));
        if (h.clock.alignable) {
            // The initial origin_ms of 0 is the epoch and would win the minimum against any later
            // time, so the first alignable host sets it outright.
            f->origin_ms = any_aligned ? std::min(f->origin_ms, h.origin_ms) : h.origin_ms;
            any_aligned = true;
        }
        f->hosts.push_back(std::move(h));
    }
    distinct_names(&f->hosts);
    for (host_stats& h : f->hosts) {
        profile_source source;
        if (!source.open(h.info.path, error)) return false;
        h.counts = source.walk(
            [&](const record_line& r) {
                // A record whose device id has no entry in the host's device table is left out of
                // the totals, the service times and the axis.
                if (r.device_id >= 0 && static_cast<size_t>(r.device_id) < h.info.devices.size())
                    add_record(f, &h, r);
            },
            [](const latency_values&) {});
        h.account = read_account(h.info.path, h.info.trace_name, h.info.start_time, h.counts.records);
    }
    // Must wait for the last walk, since a later host can coarsen the axis and shorten the vectors
    // of earlier ones. It stays 0 if no alignable host had a counted record.
    for (const host_stats& h : f->hosts) f->cells = std::max(f->cells, h.cell_ios.size());
    for (host_stats& h : f->hosts)
        if (h.clock.alignable) {
            h.cell_ios.resize(f->cells, 0);
            h.cell_bytes.resize(f->cells, 0);
        }
    if (f->cells > 0) {
        const double asked = std::round(window_s * 1000.0 / static_cast<double>(f->cell_ms));
        // Clamped before the cast, to between one cell and the whole axis: 300 s in 10 ms cells
        // asks for 30,000 cells, but an axis of 12,000 gives 12,000.
        const size_t width = static_cast<size_t>(std::clamp(asked, 1.0, static_cast<double>(f->cells)));
        f->by_iops = busiest(*f, width, false);
        f->by_bytes = busiest(*f, width, true);
    }
    return true;
}

}  // namespace inspect
