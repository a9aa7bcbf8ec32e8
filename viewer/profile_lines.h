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
