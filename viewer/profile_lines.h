// The four kinds of profile lines as values: header, VD, record and latency
// lines, parsed with the layout's field lists.
#ifndef VIEWER_PROFILE_LINES_H
#define VIEWER_PROFILE_LINES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dkm_profile_layout.h"
#include "line_fields.h"

namespace inspect {

// Header fields by name, in line order.
#define VIEWER_FIELD_ENUM(field, ...) field,
enum class hf : size_t { DKM_HEADER_LINE_FIELDS(VIEWER_FIELD_ENUM) count };
enum class rf : size_t { DKM_RECORD_LINE_FIELDS(VIEWER_FIELD_ENUM) count };
enum class lf : size_t { DKM_LATENCY_LINE_FIELDS(VIEWER_FIELD_ENUM) count };
#undef VIEWER_FIELD_ENUM

constexpr size_t kHeaderFields = static_cast<size_t>(hf::count);
constexpr size_t kRecordFields = static_cast<size_t>(rf::count);
constexpr size_t kLatencyFields = static_cast<size_t>(lf::count);

struct header_line {
    field_value f[kHeaderFields];
    int64_t num(hf id) const { return f[static_cast<size_t>(id)].number; }
    std::string_view text(hf id) const { return f[static_cast<size_t>(id)].text; }
    size_t column(hf id) const { return f[static_cast<size_t>(id)].column; }
};
bool parse_header(std::string_view line, header_line* out, field_error* err);

// The 63 fields of a VD line: the leading seven, the class groups, the
// trailing two; names as the VD record calls them.
const std::vector<dkm_field_layout>& vd_line_layout();
// Index in vd_line_layout() of class `cls` of group `group` (DKM_VD_LINE_GROUPS order).
size_t vd_group_field(size_t group, size_t cls);
constexpr size_t kVdLeading = sizeof dkm_vd_leading_layout / sizeof dkm_vd_leading_layout[0];
enum vd_group : size_t { kReadCount, kWriteCount, kReadMb, kWriteMb, kReadAlign, kWriteAlign, kVdGroups };
// Leading fields by position.
enum vd_lead : size_t { kVdInfoSize, kVdName, kVdEvents, kVdMinLba, kVdMaxLba, kVdWrites, kVdReads };

// Both enums name the layout's rows by position: held to their order here.
constexpr bool same_text(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}
constexpr bool vd_group_is(vd_group g, const char* prefix, const char* suffix, dkm_field_kind kind,
                           bool size_classes) {
    const dkm_vd_group_layout& row = dkm_vd_group_layout_tbl[g];
    return same_text(row.prefix, prefix) && same_text(row.suffix, suffix) && row.kind == kind &&
           row.size_classes == size_classes;
}
constexpr bool vd_lead_is(vd_lead f, const char* name) {
    return same_text(dkm_vd_leading_layout[f].name, name);
}
static_assert(kVdGroups == sizeof dkm_vd_group_layout_tbl / sizeof dkm_vd_group_layout_tbl[0] &&
                  vd_group_is(kReadCount, "", "_read_count", dkm_field_kind::kS32, true) &&
                  vd_group_is(kWriteCount, "", "_write_count", dkm_field_kind::kS32, true) &&
                  vd_group_is(kReadMb, "", "_read_mb", dkm_field_kind::kMB, true) &&
                  vd_group_is(kWriteMb, "", "_write_mb", dkm_field_kind::kMB, true) &&
                  vd_group_is(kReadAlign, "read_align_", "", dkm_field_kind::kS64, false) &&
                  vd_group_is(kWriteAlign, "write_align_", "", dkm_field_kind::kS64, false),
              "vd_group follows DKM_VD_LINE_GROUPS");
static_assert(kVdReads + 1 == kVdLeading && vd_lead_is(kVdInfoSize, "vd_info_size") &&
                  vd_lead_is(kVdName, "vd_name") && vd_lead_is(kVdEvents, "num_of_events") &&
                  vd_lead_is(kVdMinLba, "min_lba") && vd_lead_is(kVdMaxLba, "max_lba") &&
                  vd_lead_is(kVdWrites, "data.total_writes") && vd_lead_is(kVdReads, "data.total_reads"),
              "vd_lead follows DKM_VD_LINE_LEADING_FIELDS");

struct vd_line {
    std::vector<field_value> f;  // 63 fields
    int64_t num(size_t i) const { return f[i].number; }
    size_t vd_size_field() const { return f.size() - 2; }
    size_t reserved_field() const { return f.size() - 1; }
};
bool parse_vd(std::string_view line, vd_line* out, field_error* err);

// A record line's values; unsigned fields as the record holds them.
struct record_line {
    uint64_t start_lba = 0;
    uint32_t blocks = 0;
    char type = 0;
    std::string_view device_name;
    int64_t device_id = 0;
    uint32_t process_id = 0;
    std::string_view process_name;
    uint64_t start_ms = 0;
    uint64_t service_us = 0;
    int64_t cpu = 0;
    int64_t qd = 0;
    size_t device_id_column = 0;
    size_t device_name_column = 0;
};
bool parse_record(std::string_view line, record_line* out, field_error* err);

// A line that can only be a record line: records end in ", Reserved",
// latency lines never do.
bool looks_like_record(std::string_view line);

struct latency_line {
    field_value f[kLatencyFields];
    int64_t num(lf id) const { return f[static_cast<size_t>(id)].number; }
};
bool parse_latency(std::string_view line, latency_line* out, field_error* err);

// Name of field i of a line kind, for messages.
const char* header_field_name(size_t i);
const char* record_field_name(size_t i);
const char* latency_field_name(size_t i);

}  // namespace inspect

#endif
