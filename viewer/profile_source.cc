// Reads a profile's header and VD lines into plain values and streams its
// record and latency lines through the line reader.
#include "profile_source.h"

#include <sys/types.h>

#include <cerrno>
#include <cstring>

#include "line_reader.h"

namespace inspect {
namespace {

// Opening a profile reads the header area and the VD region into memory and fills profile_info
// from them; walk then streams everything from record_offset on through a line_reader. open must
// have succeeded before walk, which uses the file handle and the offset that open leaves behind.
// Region reads report no errors of their own: a failed seek gives an empty string and a short file
// a shorter one, so the callers notice a missing newline instead.
std::string read_region(FILE* f, uint64_t offset, size_t size) {
    std::string bytes(size, '\0');
    if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return {};
    bytes.resize(std::fread(bytes.data(), 1, size, f));
    return bytes;
}

// Text fields are copied into strings, so info does not depend on the header buffer, which is
// local to open.
void take_header(const header_line& h, profile_info* info) {
    info->description = std::string(h.text(hf::description));
    info->trace_name = std::string(h.text(hf::trace_name));
    info->storage_type = std::string(h.text(hf::landscape));
    info->start_time = h.num(hf::start_time);
    info->end_time = h.num(hf::end_time);
    info->num_of_events = h.num(hf::num_of_events);
    // A zero or negative interval becomes 1, because the latency charts multiply bucket numbers by
    // it and would otherwise put all points at or below time 0.
    info->latency_interval = h.num(hf::latency_interval) > 0 ? h.num(hf::latency_interval) : 1;
    info->latency_used = h.num(hf::latency_bucket_used);
    info->total_threads = h.num(hf::total_threads);
    info->avg_cpu_lat = h.num(hf::avg_cpu_lat);
    info->avg_disk_lat = h.num(hf::avg_disk_lat);
    info->avg_qd = h.num(hf::avg_qd);
}

// Device names and capacities; a VD line that does not parse leaves "device N".
void take_devices(const std::string& region, size_t count, profile_info* info) {
    size_t pos = 0;
    // Adds exactly count entries even when the region is short, so that a record's device_id can
    // serve as an index into devices.
    for (size_t i = 0; i < count; ++i) {
        device_info dev{"device " + std::to_string(i), 0};
        const size_t eol = region.find('\n', pos);
        vd_line vd;
        field_error err;
        if (eol != std::string::npos &&
            parse_vd(std::string_view(region).substr(pos, eol - pos), &vd, &err)) {
            dev.name = std::string(vd.f[kVdName].text);
            dev.capacity_gb = vd.f[vd.vd_size_field()].number;
        }
        // Without a newline the position moves to the end of the region; the remaining searches
        // then fail too and those devices keep their placeholder names.
        pos = eol == std::string::npos ? region.size() : eol + 1;
        info->devices.push_back(std::move(dev));
    }
}

}  // namespace

bool profile_source::open(const std::string& path, std::string* error) {
    info_ = profile_info{};
    info_.path = path;
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) {
        *error = path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    const std::string head = read_region(file_.get(), 0, dkm_vd_region_offset());
    const size_t eol = head.find('\n');
    header_line h;
    field_error err;
    // The order of the tests matters: h is read only after it has parsed, and the VD count is
    // bounded before it is converted to unsigned and used to size the next read.
    if (eol == std::string::npos || !parse_header(std::string_view(head).substr(0, eol), &h, &err) ||
        h.num(hf::num_of_vds) < 1 || h.num(hf::num_of_vds) > DKM_PROFILE_MAX_VDS) {
        *error =
            path +
            ": not a readable profile: its header line is missing or malformed (see zelvo-inspect check)";
        return false;
    }
    take_header(h, &info_);
    const uint64_t devices = static_cast<uint64_t>(h.num(hf::num_of_vds));
    // The records start behind the VD region, so their offset depends on the device count.
    info_.record_offset = dkm_record_region_offset(devices);
    const std::string region =
        read_region(file_.get(), dkm_vd_region_offset(), devices * DKM_PROFILER_VD_INFO_SIZE);
    take_devices(region, devices, &info_);
    return true;
}

// Each line read raises exactly one of the three counters, so their sum is the number of lines
// seen.
walk_counts profile_source::walk(const std::function<void(const record_line&)>& on_record,
                                 const std::function<void(const latency_values&)>& on_latency) {
    walk_counts counts;
    line_reader reader(file_.get(), info_.record_offset);
    text_line line;
    record_line r;
    latency_line l;
    field_error err;
    while (reader.next(&line)) {
        const bool whole = line.complete && !line.overlong;
        // A line that looks like a record but fails to parse as one is still tried as a latency
        // line before it counts as unreadable.
        if (whole && looks_like_record(line.text) && parse_record(line.text, &r, &err)) {
            ++counts.records;
            // r is one object refilled for later lines, so the callback must copy whatever it
            // wants to keep.
            on_record(r);
        } else if (whole && parse_latency(line.text, &l, &err)) {
            ++counts.latency_lines;
            on_latency({static_cast<uint64_t>(l.num(lf::dkm_cpu_side_latency)),
                        static_cast<uint64_t>(l.num(lf::dkm_disk_side_latency)),
                        static_cast<uint64_t>(l.num(lf::dkm_no_ios_in_bucket)),
                        static_cast<uint64_t>(l.num(lf::dkm_total_latency)), l.num(lf::dkm_bucket_iops),
                        l.f[static_cast<size_t>(lf::dkm_bucket_qd)].real});
        } else {
            ++counts.unreadable_lines;
        }
    }
    return counts;
}

}  // namespace inspect
