// Parses header, VD, record and latency lines into values by the layout's
// field lists; the VD line's field list is assembled from its class groups.
#include "profile_lines.h"

namespace inspect {
namespace {

// Owns the names of the VD class fields, which exist only as prefix + class + suffix.
struct vd_layout_table {
    std::vector<std::string> names;
    std::vector<dkm_field_layout> fields;
    std::vector<size_t> group_start;

    vd_layout_table() {
        names.reserve(dkm_vd_line_fields());
        for (const dkm_field_layout& s : dkm_vd_leading_layout) add(s.name, s.kind, s.sep);
        for (const dkm_vd_group_layout& g : dkm_vd_group_layout_tbl) {
            group_start.push_back(fields.size());
            const size_t classes = g.size_classes ? DKM_SIZE_CLASSES : DKM_ALIGN_CLASSES;
            for (size_t c = 0; c < classes; ++c) {
                const char* part = g.size_classes ? dkm_size_class_name[c] : dkm_align_class_name[c];
                add(std::string(g.prefix) + part + g.suffix, g.kind, DKM_SEP_NEXT);
            }
        }
        for (const dkm_field_layout& s : dkm_vd_trailing_layout) add(s.name, s.kind, s.sep);
        // Names are stored first, then pointed at: the vector no longer moves.
        for (size_t i = 0; i < fields.size(); ++i) fields[i].name = names[i].c_str();
    }
    void add(std::string name, dkm_field_kind kind, const char* sep) {
        names.push_back(std::move(name));
        fields.push_back({nullptr, kind, sep});
    }
};

const vd_layout_table& vd_table() {
    static const vd_layout_table table;
    return table;
}

}  // namespace

const std::vector<dkm_field_layout>& vd_line_layout() {
    return vd_table().fields;
}

size_t vd_group_field(size_t group, size_t cls) {
    return vd_table().group_start[group] + cls;
}

bool parse_header(std::string_view line, header_line* out, field_error* err) {
    return parse_fields(line, dkm_header_line_layout, kHeaderFields, out->f, err);
}

bool parse_vd(std::string_view line, vd_line* out, field_error* err) {
    const std::vector<dkm_field_layout>& layout = vd_line_layout();
    out->f.assign(layout.size(), field_value{});
    return parse_fields(line, layout.data(), layout.size(), out->f.data(), err);
}

namespace {

// Where each record field goes, one store per row of DKM_RECORD_LINE_FIELDS
// named after its field: a field added there does not compile here until it
// has one. Unsigned record fields are printed signed: their bits are taken back.
void store_start_lba(record_line* r, const field_value& v) {
    r->start_lba = static_cast<uint64_t>(v.number);
}
void store_number_of_blocks(record_line* r, const field_value& v) {
    r->blocks = static_cast<uint32_t>(v.number);
}
void store_event_type(record_line* r, const field_value& v) {
    r->type = v.text[0];
}
void store_device_name(record_line* r, const field_value& v) {
    r->device_name = v.text;
    r->device_name_column = v.column;
}
void store_device_id(record_line* r, const field_value& v) {
    r->device_id = v.number;
    r->device_id_column = v.column;
}
void store_process_id(record_line* r, const field_value& v) {
    r->process_id = static_cast<uint32_t>(v.number);
}
void store_process_name(record_line* r, const field_value& v) {
    r->process_name = v.text;
}
void store_start_time(record_line* r, const field_value& v) {
    r->start_ms = static_cast<uint64_t>(v.number);
}
void store_service_time(record_line* r, const field_value& v) {
    r->service_us = static_cast<uint64_t>(v.number);
}
void store_cpu(record_line* r, const field_value& v) {
    r->cpu = v.number;
}
void store_QD(record_line* r, const field_value& v) {
    r->qd = v.number;
}
void store_reserved(record_line*, const field_value&) {}  // the word Reserved, checked by the parse

}  // namespace

bool parse_record(std::string_view line, record_line* out, field_error* err) {
    field_value f[kRecordFields];
    if (!parse_fields(line, dkm_record_line_layout, kRecordFields, f, err)) return false;
#define VIEWER_RECORD_STORE(field, ...) store_##field(out, f[static_cast<size_t>(rf::field)]);
    DKM_RECORD_LINE_FIELDS(VIEWER_RECORD_STORE)
#undef VIEWER_RECORD_STORE
    return true;
}

bool looks_like_record(std::string_view line) {
    static const std::string tail = std::string(DKM_SEP_NEXT) + DKM_PROFILER_RESERVED_TEXT;
    return line.size() >= tail.size() && line.substr(line.size() - tail.size()) == tail;
}

bool parse_latency(std::string_view line, latency_line* out, field_error* err) {
    return parse_fields(line, dkm_latency_line_layout, kLatencyFields, out->f, err);
}

const char* header_field_name(size_t i) {
    return i < kHeaderFields ? dkm_header_line_layout[i].name : "?";
}
const char* record_field_name(size_t i) {
    return i < kRecordFields ? dkm_record_line_layout[i].name : "?";
}
const char* latency_field_name(size_t i) {
    return i < kLatencyFields ? dkm_latency_line_layout[i].name : "?";
}

}  // namespace inspect
