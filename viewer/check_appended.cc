// The profile check's appended regions: every record line and latency line
// read in one pass, then the header and VD totals compared with the totals
// recomputed from the records, and the latency section's own sums.
#include <cstdio>

#include "check_state.h"
#include "line_reader.h"

namespace inspect {

// Reads the lines behind the VD region in one pass and recomputes the profile's totals from them.
// on_line sends a record line to on_record, which adds it to its device's sums, and other lines to
// on_latency, which recomputes the bucket's rate and depth. Then ends_early decides whether the
// file was cut short; if not, compare_totals holds the header and VD figures against the sums. The
// tail_state carries counts and sums between these steps. check_fixed_regions must have succeeded
// first, since it fills in the device list and the record offset.
void device_sums::add(const record_line& r) {
    // One past the last block, so max_lba is an exclusive bound: a record at 100 with 8 blocks
    // gives 108, not 107.
    const uint64_t end = r.start_lba + r.blocks;
    if (events == 0 || r.start_lba < min_lba) min_lba = r.start_lba;
    if (events == 0 || end > max_lba) max_lba = end;
    ++events;
    const bool read = dkm_is_read_type(r.type);
    if (read || dkm_is_write_type(r.type)) {
        const int c = dkm_size_class_of(r.blocks);
        ++(read ? reads : writes);
        ++(read ? read_count : write_count)[c];
        (read ? read_mb : write_mb)[c] += dkm_record_mb(r.blocks);
    }
    // Outside the branch above, so a type that is neither read nor write is still counted here,
    // under write_align.
    ++(read ? read_align : write_align)[dkm_align_class_of(r.start_lba)];
}

namespace {

// The bucket table holds 10000 buckets and doubles its width at most up to
// 2^30 seconds: completions later than this many seconds are in no bucket.
constexpr uint64_t kLatencyHorizonSeconds = 10000ull << 30;
// A capture stopped by Ctrl+C drops its unfinished batch of records (at most
// 99) whose completions the latency buckets already counted.
constexpr uint64_t kUnfinishedBatch = 99;

// Sums over the latency lines that parse. The exception is lines, which also counts lines that do
// not parse and record lines found out of place, so that these take up a line number too.
struct latency_sums {
    uint64_t lines = 0;
    uint64_t cpu = 0;
    uint64_t disk = 0;
    uint64_t ios = 0;
    int64_t qd = 0;
};

// What the pass over the lines collects. sums is indexed by device_id and has one entry per VD
// line; records also counts record lines that do not parse, while records_in_horizon and
// service_total take in just those that do.
struct tail_state {
    std::vector<device_sums> sums;
    uint64_t records = 0;
    uint64_t records_in_horizon = 0;
    uint64_t service_total = 0;
    latency_sums latency;
    int64_t latency_start = -1;  // offset of the first latency line
    bool cut_line = false;
};

std::string where_record(uint64_t n, const char* field) {
    return "record line " + std::to_string(n) + ", field " + field;
}

void check_record_values(check_context* ctx, tail_state* st, const text_line& line, const record_line& r) {
    const uint64_t n = st->records;
    if (r.device_id < 0 || r.device_id >= ctx->devices) {
        ctx->defect(line.offset + r.device_id_column, where_record(n, "device_id"),
                    "a device index from 0 to " + std::to_string(ctx->devices - 1),
                    std::to_string(r.device_id));
        // The id indexes vds and sums below, so an id out of range must stop here. The record then
        // enters no device's sums, but on_record still counts it in the overall totals.
        return;
    }
    const vd_found& vd = ctx->vds[static_cast<size_t>(r.device_id)];
    if (vd.parsed && r.device_name != vd.line.f[kVdName].text)
        ctx->defect(
            line.offset + r.device_name_column, where_record(n, "device_name"),
            "the name of device " + std::to_string(r.device_id) + " " + excerpt(vd.line.f[kVdName].text),
            excerpt(r.device_name));
    // Added even when the name differs: device_id alone decides which device a record counts for.
    st->sums[static_cast<size_t>(r.device_id)].add(r);
}

void on_record(check_context* ctx, tail_state* st, const text_line& line) {
    record_line r;
    field_error err;
    if (parse_record(line.text, &r, &err)) {
        check_record_values(ctx, st, line, r);
        // Whole seconds, with both divisions rounding down: start_ms 1500 and service_us 700900
        // give 1500 + 700 = 2200 ms, thus second 2.
        const uint64_t completion_s = (r.start_ms + r.service_us / 1000) / 1000;
        if (completion_s < kLatencyHorizonSeconds) ++st->records_in_horizon;
        st->service_total += r.service_us;
    } else {
        ctx->defect(line.offset + err.column, where_record(st->records, record_field_name(err.field)),
                    err.expected, err.found);
    }
    // Raised for a line with a bad field too, because num_of_events is compared with the number of
    // record lines, readable or not.
    ++st->records;
}

void on_latency(check_context* ctx, tail_state* st, const text_line& line) {
    const uint64_t n = st->latency.lines++;
    latency_line l;
    field_error err;
    if (!parse_latency(line.text, &l, &err)) {
        ctx->defect(line.offset + err.column,
                    "latency line " + std::to_string(n) + ", field " + latency_field_name(err.field),
                    err.expected, err.found);
        return;
    }
    const uint64_t ios = static_cast<uint64_t>(l.num(lf::dkm_no_ios_in_bucket));
    // The rate is recomputed from the line's own I/O count and the header's interval, and the
    // depth below from this rate, not from the printed one, so a wrong rate field does not cause a
    // second defect in the depth.
    const int32_t iops = dkm_bucket_iops(ios, static_cast<int32_t>(ctx->header.num(hf::latency_interval)));
    const field_value& rate = l.f[static_cast<size_t>(lf::dkm_bucket_iops)];
    if (rate.number != iops)
        ctx->defect(line.offset + rate.column,
                    "latency line " + std::to_string(n) + ", field dkm_bucket_iops",
                    std::to_string(iops) + " (I/Os / latency_interval)", std::string(rate.text));
    const float qd = dkm_bucket_qd(iops, static_cast<uint64_t>(l.num(lf::dkm_total_latency)), ios);
    char text[64];
    // The depth is compared as text: formatting the recomputed value with DKM_CONV_QD rounds it
    // for printing, where comparing the numbers would trip over digits lost in the file.
    std::snprintf(text, sizeof text, DKM_CONV_QD, static_cast<double>(qd));
    const field_value& depth = l.f[static_cast<size_t>(lf::dkm_bucket_qd)];
    if (depth.text != text)
        ctx->defect(line.offset + depth.column, "latency line " + std::to_string(n) + ", field dkm_bucket_qd",
                    std::string(text) + " (rate x mean latency / 1e6)", std::string(depth.text));
    st->latency.cpu += static_cast<uint64_t>(l.num(lf::dkm_cpu_side_latency));
    st->latency.disk += static_cast<uint64_t>(l.num(lf::dkm_disk_side_latency));
    st->latency.ios += ios;
    st->latency.qd = dkm_qd_sum_add(st->latency.qd, qd);
}

// Records come first, latency lines after them; a record after the first
// latency line is out of place.
void on_line(check_context* ctx, tail_state* st, const text_line& line) {
    if (line.overlong) {
        ctx->defect(line.offset, "line after the VD region", "a record or latency line of at most 64 KiB",
                    "a longer run of bytes without a line feed");
        return;
    }
    const bool record = looks_like_record(line.text);
    // The first line that does not look like a record opens the latency section for good, whether
    // or not it then parses as a latency line.
    if (!record && st->latency_start < 0) st->latency_start = static_cast<int64_t>(line.offset);
    if (record && st->latency_start >= 0) {
        ctx->defect(line.offset, "latency line " + std::to_string(st->latency.lines),
                    "a latency line (record lines come before the latency section)", "a record line");
        // A misplaced record takes up a latency line number but enters neither the record count
        // nor the device sums.
        ++st->latency.lines;
        return;
    }
    if (record)
        on_record(ctx, st, line);
    else
        on_latency(ctx, st, line);
}

std::string vd_where(size_t device, size_t field) {
    return "VD line " + std::to_string(device) + ", field " + vd_line_layout()[field].name;
}

// Compares 64-bit patterns and prints the expected value as signed, so a negative number in the
// file matches a wrapped expectation: -1 equals 2^64 - 1 here.
void compare_vd_number(check_context* ctx, size_t dev, size_t field, uint64_t expected) {
    const vd_found& vd = ctx->vds[dev];
    const field_value& v = vd.line.f[field];
    if (static_cast<uint64_t>(v.number) != expected)
        ctx->defect(vd.offset + v.column, vd_where(dev, field),
                    std::to_string(static_cast<int64_t>(expected)) + " (from the record lines)",
                    std::string(v.text));
}

void compare_vd_mb(check_context* ctx, size_t dev, size_t field, float expected) {
    const vd_found& vd = ctx->vds[dev];
    const field_value& v = vd.line.f[field];
    char text[64];
    std::snprintf(text, sizeof text, DKM_CONV_MB, static_cast<double>(expected));
    if (v.text != text) {
        const auto trim = [](std::string_view t) { return std::string(t.substr(t.find_first_not_of(' '))); };
        ctx->defect(vd.offset + v.column, vd_where(dev, field), trim(text) + " (from the record lines)",
                    trim(v.text));
    }
}

// Counters that the writer printed through a 32-bit field wrap like it.
uint64_t as_printed_s32(uint64_t v) {
    // Example: 3000000000 becomes -1294967296 as 32-bit signed, then is sign-extended to the same
    // 64-bit pattern that compare_vd_number gets by casting the parsed negative number.
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v))));
}

// A device without records keeps zeros in its sums, so its VD line must show 0 for both LBA bounds
// as well.
void compare_vd_totals(check_context* ctx, size_t dev, const device_sums& s) {
    compare_vd_number(ctx, dev, kVdEvents, s.events);
    compare_vd_number(ctx, dev, kVdMinLba, s.min_lba);
    compare_vd_number(ctx, dev, kVdMaxLba, s.max_lba);
    compare_vd_number(ctx, dev, kVdWrites, s.writes);
    compare_vd_number(ctx, dev, kVdReads, s.reads);
    for (size_t c = 0; c < DKM_SIZE_CLASSES; ++c) {
        compare_vd_number(ctx, dev, vd_group_field(kReadCount, c), as_printed_s32(s.read_count[c]));
        compare_vd_number(ctx, dev, vd_group_field(kWriteCount, c), as_printed_s32(s.write_count[c]));
        compare_vd_mb(ctx, dev, vd_group_field(kReadMb, c), s.read_mb[c]);
        compare_vd_mb(ctx, dev, vd_group_field(kWriteMb, c), s.write_mb[c]);
    }
    for (size_t c = 0; c < DKM_ALIGN_CLASSES; ++c) {
        compare_vd_number(ctx, dev, vd_group_field(kReadAlign, c), s.read_align[c]);
        compare_vd_number(ctx, dev, vd_group_field(kWriteAlign, c), s.write_align[c]);
    }
}

// Where the latency section begins: its first line, or the end of the
// records (at the least the record region's offset, for an empty profile).
uint64_t latency_section_offset(const check_context* ctx, const tail_state& st) {
    if (st.latency_start >= 0) return static_cast<uint64_t>(st.latency_start);
    return ctx->size > ctx->record_offset ? ctx->size : ctx->record_offset;
}

void compare_latency_totals(check_context* ctx, const tail_state& st) {
    const int64_t used = ctx->header.num(hf::latency_bucket_used);
    const latency_sums& l = st.latency;
    if (used > 0) {
        // The averages are integer quotients and drop the remainder: a sum of 10 over 4 buckets
        // gives 2.
        ctx->header_value(hf::avg_cpu_lat, static_cast<int64_t>(l.cpu) / used, "host-side sum / buckets");
        ctx->header_value(hf::avg_disk_lat, static_cast<int64_t>(l.disk) / used, "disk-side sum / buckets");
        ctx->header_value(hf::avg_qd, l.qd / used, "queue-depth sum / buckets");
    } else {
        ctx->header_value(hf::avg_cpu_lat, 0, "no latency buckets");
        ctx->header_value(hf::avg_disk_lat, 0, "no latency buckets");
        ctx->header_value(hf::avg_qd, 0, "no latency buckets");
    }
    const uint64_t offset = latency_section_offset(ctx, st);
    // A range, not one number: completions past the horizon may lack a bucket, and an unfinished
    // batch may add up to 99. With 1000 records, 10 of them past the horizon, 990 to 1099 I/Os
    // pass. Disk-side latency is compared with the service times only if the two counts agree, as
    // the sums would otherwise cover different I/Os.
    if (l.ios < st.records_in_horizon || l.ios > st.records + kUnfinishedBatch)
        ctx->defect(offset, "latency section, I/O counts",
                    "the " + std::to_string(st.records) + " completions of the record lines",
                    std::to_string(l.ios) + " I/Os");
    else if (l.ios == st.records && l.disk != st.service_total)
        ctx->defect(offset, "latency section, disk-side latency",
                    std::to_string(st.service_total) + " us (the records' service times)",
                    std::to_string(l.disk));
}

void compare_totals(check_context* ctx, const tail_state& st) {
    const uint64_t latency_offset = latency_section_offset(ctx, st);
    ctx->header_value(hf::num_of_events, static_cast<int64_t>(st.records), "record lines in the file");
    ctx->header_value(hf::latency_bucket_offset, static_cast<int64_t>(latency_offset),
                      "where the record lines end");
    ctx->header_value(hf::latency_bucket_used, static_cast<int64_t>(st.latency.lines),
                      "latency lines in the file");
    for (size_t d = 0; d < ctx->vds.size(); ++d)
        if (ctx->vds[d].parsed) compare_vd_totals(ctx, d, st.sums[d]);
    // The averages divide by latency_bucket_used, so they are compared only if it equals the
    // number of lines summed; a difference has already been reported above.
    if (st.latency.lines == static_cast<uint64_t>(ctx->header.num(hf::latency_bucket_used)))
        compare_latency_totals(ctx, st);
}

// A file that ends inside a line, before the latency lines the header
// announces, or before the latency section when there is none yet.
bool ends_early(check_context* ctx, const tail_state& st) {
    const int64_t used = ctx->header.num(hf::latency_bucket_used);
    const uint64_t announced = static_cast<uint64_t>(ctx->header.num(hf::latency_bucket_offset));
    if (st.cut_line) return true;
    if (st.latency.lines < static_cast<uint64_t>(used)) {
        ctx->truncated(ctx->size,
                       "the " + std::to_string(used) + (used == 1 ? " latency line" : " latency lines") +
                           " the header announces (" + std::to_string(st.latency.lines) + " present)");
        return true;
    }
    // With no latency lines, the announced offset tells whether records are missing: records
    // ending at byte 5000 under an announced 6000 mean a cut file.
    if (st.latency.lines == 0 && latency_section_offset(ctx, st) < announced) {
        ctx->truncated(ctx->size, "record lines up to byte " + std::to_string(announced));
        return true;
    }
    return false;
}

}  // namespace

void check_appended_regions(check_context* ctx) {
    tail_state st;
    st.sums.assign(ctx->vds.size(), device_sums{});
    line_reader reader(ctx->file, ctx->record_offset);
    text_line line;
    while (reader.next(&line)) {
        if (!line.complete) {
            st.cut_line = true;
            ctx->truncated(ctx->size, "the rest of the line that starts at byte " +
                                          std::to_string(line.offset) + " and its line feed");
            break;
        }
        on_line(ctx, &st, line);
    }
    ctx->result->records = st.records;
    ctx->result->latency_lines = st.latency.lines;
    // On a cut file the totals cover just part of the records, so comparing them would bury the
    // truncation under follow-on defects.
    if (!ends_early(ctx, st)) compare_totals(ctx, st);
}

}  // namespace inspect
