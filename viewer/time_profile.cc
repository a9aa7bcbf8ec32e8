// Bins a profile's records over time and reduces its LBA points, in memory
// fixed by the bin, grid and point limits.
#include "time_profile.h"

#include <algorithm>
#include <numeric>

namespace inspect {
namespace {

// Rounds the span's share per bin up to the next 1, 2 or 5 times a power of ten. A span of 60000
// ms wants 300 ms; 100 and 200 are too small, so it gets 500.
uint64_t nice_bin_ms(uint64_t span_ms) {
    const uint64_t want = (span_ms + kMaxBins - 1) / kMaxBins;
    for (uint64_t mag = 1;; mag *= 10)
        for (uint64_t m : {1, 2, 5})
            if (m * mag >= want) return m * mag;
}

void prepare_points(const device_stats& d, size_t budget, device_series* s) {
    // Every I/O fits the budget, so add_point keeps them all and needs no grid.
    if (d.ios <= budget) {
        s->points.reserve(d.ios);
        return;
    }
    s->gridded = true;
    s->grid_t = 100;
    // Halved because reads and writes have cells of their own. A budget of 2500 gives 2500 / 200 =
    // 12 LBA rows, so 100 x 12 x 2 = 2400 cells, each holding at most one point.
    s->grid_l = std::max<size_t>(1, budget / (2 * s->grid_t));
    s->cell.assign(s->grid_t * s->grid_l * 2, -1);
    s->hits.assign(s->cell.size(), 0);
}

void add_point(const time_profile& tp, const device_stats& d, device_series* s, const record_line& r,
               double span_s) {
    const lba_point p{static_cast<double>(r.start_ms - tp.t0_ms) / 1000.0, r.start_lba,
                      dkm_is_read_type(r.type)};
    if (!s->gridded) {
        s->points.push_back(p);
        return;
    }
    // At least 1, so a device whose I/Os all start at one LBA does not divide by zero below.
    const double lba_span = static_cast<double>(std::max<uint64_t>(1, d.max_lba - d.min_lba));
    // The last record has p.seconds equal to span_s, which gives grid_t itself; the minimum puts
    // it in the last column. The LBA row is held in the same way for max_lba.
    const size_t t =
        std::min(s->grid_t - 1, static_cast<size_t>(p.seconds / span_s * static_cast<double>(s->grid_t)));
    const size_t l =
        std::min(s->grid_l - 1, static_cast<size_t>(static_cast<double>(r.start_lba - d.min_lba) / lba_span *
                                                    static_cast<double>(s->grid_l)));
    const size_t c = (t * s->grid_l + l) * 2 + (p.read ? 0 : 1);
    const uint32_t seen = ++s->hits[c];
    // The first I/O of a cell is appended; later ones can only overwrite it in place, so the
    // indexes in cell stay valid. The points are therefore not in time order.
    if (s->cell[c] < 0) {
        s->cell[c] = static_cast<int32_t>(s->points.size());
        s->points.push_back(p);
        return;
    }
    // xorshift: a fixed sequence, so the same profile gives the same report.
    s->random ^= s->random << 13;
    s->random ^= s->random >> 7;
    s->random ^= s->random << 17;
    // The n-th I/O of a cell replaces the kept one with a chance of about 1 in n, which leaves
    // each I/O seen so far about equally likely to remain.
    if (s->random % seen == 0) s->points[static_cast<size_t>(s->cell[c])] = p;
}

}  // namespace

std::vector<size_t> charted_devices(const profile_stats& stats) {
    std::vector<size_t> order(stats.devices.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable, so devices with equal I/O counts keep their profile order and the choice at the cut
    // is repeatable.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return stats.devices[a].ios > stats.devices[b].ios; });
    if (order.size() > kMaxPanels) order.resize(kMaxPanels);
    // The indexes are sorted again after the cut, which brings back profile order.
    std::sort(order.begin(), order.end());
    return order;
}

// Needs stats already collected from the same file, since the bins, the grids and the choice of
// devices come from them. Expects a fresh tp: the device series are appended to it.
bool collect_time_profile(const std::string& path, const profile_stats& stats, time_profile* tp,
                          std::string* error) {
    profile_source source;
    if (!source.open(path, error)) return false;
    const uint64_t span_ms = std::max<uint64_t>(1, stats.last_ms - stats.first_ms);
    tp->t0_ms = stats.first_ms;
    tp->bin_ms = nice_bin_ms(span_ms);
    // One more than the quotient, so that the last record has a bin: 60000 / 500 + 1 = 121.
    tp->bins = static_cast<size_t>(span_ms / tp->bin_ms + 1);
    tp->service.assign(tp->bins, log_histogram(kBinHistogramBits));
    const std::vector<size_t> shown = charted_devices(stats);
    tp->hidden_devices = stats.devices.size() - shown.size();
    // Maps a device's index in the profile to its place in tp->devices, or -1 if it is not
    // charted.
    std::vector<int> slot(stats.devices.size(), -1);
    for (size_t i = 0; i < shown.size(); ++i) {
        device_series s;
        s.device = shown[i];
        s.read_ios.assign(tp->bins, 0);
        s.write_ios = s.read_bytes = s.write_bytes = s.read_ios;
        prepare_points(stats.devices[shown[i]], kMaxPoints / shown.size(), &s);
        tp->devices.push_back(std::move(s));
        slot[shown[i]] = static_cast<int>(i);
    }
    const double span_s = static_cast<double>(span_ms) / 1000.0;
    source.walk(
        [&](const record_line& r) {
            if (r.device_id < 0 || static_cast<size_t>(r.device_id) >= slot.size() || r.start_ms < tp->t0_ms)
                return;
            const size_t bin =
                std::min(tp->bins - 1, static_cast<size_t>((r.start_ms - tp->t0_ms) / tp->bin_ms));
            // Counted before the slot test, so the service times cover the hidden devices too.
            tp->service[bin].add(r.service_us);
            if (slot[static_cast<size_t>(r.device_id)] < 0) return;
            device_series& s = tp->devices[static_cast<size_t>(slot[static_cast<size_t>(r.device_id)])];
            const uint64_t bytes = static_cast<uint64_t>(r.blocks) * 512;
            const bool read = dkm_is_read_type(r.type);
            ++(read ? s.read_ios : s.write_ios)[bin];
            (read ? s.read_bytes : s.write_bytes)[bin] += bytes;
            add_point(*tp, stats.devices[s.device], &s, r, span_s);
        },
        [](const latency_values&) {});
    return true;
}

}  // namespace inspect
