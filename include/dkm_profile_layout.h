// Profile file layout: regions, line fields in order with their printed form,
// size and alignment classes, and the derived values the lines carry. The
// profile writer formats from these lists and the inspector parses and
// checks with them, so both always agree on offsets, widths and field order.
#ifndef DKM_PROFILE_LAYOUT_H
#define DKM_PROFILE_LAYOUT_H

#include <cstddef>
#include <cstdint>

// Profile file layout (N devices, 1 <= N <= 64):
//   offset 0                  header region, 1084 bytes: the header line, then zero bytes
//   offset 1084               VD region, 991 x N bytes: the N VD lines back to back, then zeros
//   offset 1084 + 991 x N     record lines, appended batch by batch (2075 for N = 1, 3066 for N = 2)
//   latency_bucket_offset     latency lines, bucket 0 first; the file ends after the last one
// The zero fillers are never written: the writer seeks past them and fills the
// two fixed regions last, because their lines hold totals over all records.
#define DKM_PROFILER_MAJOR_VERSION 1
#define DKM_PROFILER_MINOR_VERSION 1
#define DKM_PROFILER_HEADER_REGION 1084  // bytes of the header region: the header line, then zeros
// header_size, the value the header line carries: one less than the region
#define DKM_PROFILER_HEADER_SIZE (DKM_PROFILER_HEADER_REGION - 1)
#define DKM_PROFILER_VD_INFO_SIZE 991  // bytes reserved per device in the VD region
#define DKM_PROFILER_CHECKSUM 707070   // fixed marker value; nothing is summed
#define DKM_PROFILER_RESERVED_TEXT "Reserved"
#define DKM_PROFILE_MAX_VDS 64  // devices a profile can describe

#define DKM_DESCRIPTION_SIZE 256  // 255 characters and the terminator
#define DKM_TRACE_NAME_SIZE 128   // 127 characters and the terminator
#define DKM_LANDSCAPE_SIZE 32     // "san" or "das"
#define DKM_VD_NAME_SIZE 32       // 31 characters and the terminator
#define DKM_RESERVED_SIZE 512     // "Reserved" followed by zeros
#define DKM_SIZE_CLASSES 10
#define DKM_ALIGN_CLASSES 7

// Byte offsets of the regions.
constexpr uint64_t dkm_vd_region_offset() {
    return DKM_PROFILER_HEADER_REGION;
}
constexpr uint64_t dkm_record_region_offset(uint64_t devices) {
    return dkm_vd_region_offset() + DKM_PROFILER_VD_INFO_SIZE * devices;
}
static_assert(DKM_PROFILER_HEADER_SIZE == 1083 && dkm_record_region_offset(1) == 2075 &&
                  dkm_record_region_offset(2) == 3066,
              "the values every profile carries and the offsets the layout above gives");

// ---- Line fields ----
// Every line is a list of fields, each printed by the conversion of its kind
// and followed by its separator: ", " between fields, "," (no blank) between
// a record's start and service time, and a line feed after the last field.
// Integer kinds print signed whatever the field's own signedness. Quoted text
// is written as it is, without escaping.
#define DKM_CONV_S32 "%d"
#define DKM_CONV_S64 "%lld"
#define DKM_CONV_TEXT "\"%s\""
#define DKM_CONV_CHAR "\"%c\""
#define DKM_CONV_WORD "%s"    // the unquoted word Reserved
#define DKM_CONV_MB "%30.2f"  // megabytes: right-aligned in 30 characters, two decimals
#define DKM_CONV_QD "%4.6f"   // queue depth: six decimals
#define DKM_SEP_NEXT ", "
#define DKM_SEP_TIGHT ","
#define DKM_SEP_END "\n"

// Header line, 22 fields of dkm_profiler_data_header_t: X(field, kind, separator).
#define DKM_HEADER_LINE_FIELDS(X)       \
    X(major_version, S32, NEXT)         \
    X(minor_version, S32, NEXT)         \
    X(header_size, S32, NEXT)           \
    X(checksum, S64, NEXT)              \
    X(vd_info_offset, S64, NEXT)        \
    X(num_of_vds, S32, NEXT)            \
    X(event_start_offset, S64, NEXT)    \
    X(num_of_events, S64, NEXT)         \
    X(description, TEXT, NEXT)          \
    X(trace_name, TEXT, NEXT)           \
    X(unique_id, S32, NEXT)             \
    X(start_time, S64, NEXT)            \
    X(end_time, S64, NEXT)              \
    X(landscape, TEXT, NEXT)            \
    X(latency_bucket_offset, S64, NEXT) \
    X(latency_bucket_used, S32, NEXT)   \
    X(latency_interval, S32, NEXT)      \
    X(total_threads, S32, NEXT)         \
    X(avg_cpu_lat, S64, NEXT)           \
    X(avg_disk_lat, S64, NEXT)          \
    X(avg_qd, S64, NEXT)                \
    X(reserved, WORD, END)

// VD line, 63 fields of dkm_profile_vd_info_t: these seven, then the class
// groups of DKM_VD_LINE_GROUPS, then the two trailing fields.
#define DKM_VD_LINE_LEADING_FIELDS(X) \
    X(vd_info_size, S32, NEXT)        \
    X(vd_name, TEXT, NEXT)            \
    X(num_of_events, S64, NEXT)       \
    X(min_lba, S64, NEXT)             \
    X(max_lba, S64, NEXT)             \
    X(data.total_writes, S64, NEXT)   \
    X(data.total_reads, S64, NEXT)
#define DKM_VD_LINE_TRAILING_FIELDS(X) \
    X(vd_size, S32, NEXT)              \
    X(reserved, WORD, END)

// Record line, 12 fields. Source: REC a member of dkm_io_record_t, DEV the
// device name of the record's device, LIT the word Reserved.
// X(field, kind, separator, source)
#define DKM_RECORD_LINE_FIELDS(X)       \
    X(start_lba, S64, NEXT, REC)        \
    X(number_of_blocks, S32, NEXT, REC) \
    X(event_type, CHAR, NEXT, REC)      \
    X(device_name, TEXT, NEXT, DEV)     \
    X(device_id, S32, NEXT, REC)        \
    X(process_id, S32, NEXT, REC)       \
    X(process_name, TEXT, NEXT, REC)    \
    X(start_time, S64, TIGHT, REC)      \
    X(service_time, S64, NEXT, REC)     \
    X(cpu, S32, NEXT, REC)              \
    X(QD, S32, NEXT, REC)               \
    X(reserved, WORD, END, LIT)

// Latency line, 7 fields of dkm_latency_bucket_t. The I/O count comes before
// the total latency, unlike in the bucket record.
#define DKM_LATENCY_LINE_FIELDS(X)      \
    X(dkm_cpu_side_latency, S64, NEXT)  \
    X(dkm_disk_side_latency, S64, NEXT) \
    X(dkm_no_ios_in_bucket, S64, NEXT)  \
    X(dkm_total_latency, S64, NEXT)     \
    X(dkm_bucket_iops, S32, NEXT)       \
    X(dkm_bucket_qd, QD, NEXT)          \
    X(dkm_bandwidth, S32, END)

// printf formats of whole lines, built from the lists above.
#define DKM_FORMAT_PIECE(field, kind, sep, ...) DKM_CONV_##kind DKM_SEP_##sep
#define DKM_HEADER_LINE_FORMAT DKM_HEADER_LINE_FIELDS(DKM_FORMAT_PIECE)
#define DKM_RECORD_LINE_FORMAT DKM_RECORD_LINE_FIELDS(DKM_FORMAT_PIECE)
#define DKM_LATENCY_LINE_FORMAT DKM_LATENCY_LINE_FIELDS(DKM_FORMAT_PIECE)

// ---- Size and alignment classes ----
// Size classes by the record's length n in 512-byte blocks, smallest first
// (VD line order): X(largest n of the class, name part). A record falls in
// the first class whose bound it does not exceed; each bound belongs to its class.
#define DKM_SIZE_CLASS_LIST(X) \
    X(1, lessThan512B)         \
    X(8, between512B_4K)       \
    X(32, between4K_16K)       \
    X(128, between16K_64K)     \
    X(512, between64K_256K)    \
    X(1024, between256K_512K)  \
    X(32768, between512K_16M)  \
    X(524288, between16M_256M) \
    X(2097152, between256M_1G) \
    X(UINT32_MAX, moreThan1G)

// Alignment classes by the start LBA s in 512-byte blocks, in VD line order:
// X(block multiple, name part). The largest multiple dividing s wins; s = 0
// counts as 512 B.
#define DKM_ALIGN_CLASS_LIST(X) \
    X(1, 512b)                  \
    X(2, 1kb)                   \
    X(4, 2kb)                   \
    X(8, 4kb)                   \
    X(16, 8kb)                  \
    X(32, 16kb)                 \
    X(64, 32kb)

// The class groups of the VD line after its leading fields, in line order:
// X(field prefix, field suffix, kind, class list), the field name being
// prefix + class name part + suffix.
#define DKM_VD_LINE_GROUPS(X)        \
    X("", "_read_count", S32, SIZE)  \
    X("", "_write_count", S32, SIZE) \
    X("", "_read_mb", MB, SIZE)      \
    X("", "_write_mb", MB, SIZE)     \
    X("read_align_", "", S64, ALIGN) \
    X("write_align_", "", S64, ALIGN)

#define DKM_LAYOUT_BOUND(bound, name) bound,
constexpr uint32_t dkm_size_class_bound[DKM_SIZE_CLASSES] = {DKM_SIZE_CLASS_LIST(DKM_LAYOUT_BOUND)};
constexpr uint64_t dkm_align_class_multiple[DKM_ALIGN_CLASSES] = {DKM_ALIGN_CLASS_LIST(DKM_LAYOUT_BOUND)};
#undef DKM_LAYOUT_BOUND
#define DKM_LAYOUT_NAME(bound, name) #name,
constexpr const char* dkm_size_class_name[DKM_SIZE_CLASSES] = {DKM_SIZE_CLASS_LIST(DKM_LAYOUT_NAME)};
constexpr const char* dkm_align_class_name[DKM_ALIGN_CLASSES] = {DKM_ALIGN_CLASS_LIST(DKM_LAYOUT_NAME)};
#undef DKM_LAYOUT_NAME

// Size class (0 = lessThan512B) of a record of `blocks` 512-byte blocks.
constexpr int dkm_size_class_of(uint32_t blocks) {
    int c = 0;
    while (blocks > dkm_size_class_bound[c]) ++c;  // the last bound is UINT32_MAX
    return c;
}

// Alignment class (0 = 512b) of a record starting at `lba`.
constexpr int dkm_align_class_of(uint64_t lba) {
    if (lba == 0) return 0;
    int c = DKM_ALIGN_CLASSES - 1;
    while (lba % dkm_align_class_multiple[c] != 0) --c;  // multiple 1 always divides
    return c;
}

// Megabytes (1,048,576 bytes) of a record, in single precision as the VD
// line's running sums take them.
inline float dkm_record_mb(uint32_t blocks) {
    return static_cast<float>(blocks) * 512.0f / 1048576.0f;
}

// Event types: 'R'/'r' a read, 'W'/'w' a write. Any other type counts in no
// size class and, for alignment, as a write.
constexpr bool dkm_is_read_type(char type) {
    return type == 'R' || type == 'r';
}
constexpr bool dkm_is_write_type(char type) {
    return type == 'W' || type == 'w';
}

// ---- Derived values of the latency lines ----
// I/O rate of a bucket: I/Os per second of width, truncated, low 32 bits.
inline int32_t dkm_bucket_iops(uint64_t ios, int32_t interval) {
    const uint64_t per_second = interval > 0 ? ios / static_cast<uint64_t>(interval) : 0;
    return static_cast<int32_t>(static_cast<uint32_t>(per_second));
}

// Queue depth of a bucket: rate x mean latency (µs) / 1e6, the mean number of
// I/Os in flight (Little's law). Total and count are rounded to float first.
inline float dkm_bucket_qd(int32_t iops, uint64_t total_latency, uint64_t ios) {
    float depth = 0.0f;
    if (ios != 0) {
        const float mean = static_cast<float>(total_latency) / static_cast<float>(ios);
        depth = static_cast<float>(iops) * mean;
    }
    return depth / 1000000.0f;
}

// The header's queue-depth sum: each bucket's depth added, then truncated.
inline int64_t dkm_qd_sum_add(int64_t sum, float qd) {
    return static_cast<int64_t>(static_cast<double>(sum) + static_cast<double>(qd));
}

// ---- Field descriptions for readers ----
enum class dkm_field_kind { kS32, kS64, kTEXT, kCHAR, kWORD, kMB, kQD };

struct dkm_field_layout {
    const char* name;
    dkm_field_kind kind;
    const char* sep;  // the bytes that follow the field
};

#define DKM_FIELD_LAYOUT_ROW(field, kind, sep, ...) {#field, dkm_field_kind::k##kind, DKM_SEP_##sep},
constexpr dkm_field_layout dkm_header_line_layout[] = {DKM_HEADER_LINE_FIELDS(DKM_FIELD_LAYOUT_ROW)};
constexpr dkm_field_layout dkm_vd_leading_layout[] = {DKM_VD_LINE_LEADING_FIELDS(DKM_FIELD_LAYOUT_ROW)};
constexpr dkm_field_layout dkm_vd_trailing_layout[] = {DKM_VD_LINE_TRAILING_FIELDS(DKM_FIELD_LAYOUT_ROW)};
constexpr dkm_field_layout dkm_record_line_layout[] = {DKM_RECORD_LINE_FIELDS(DKM_FIELD_LAYOUT_ROW)};
constexpr dkm_field_layout dkm_latency_line_layout[] = {DKM_LATENCY_LINE_FIELDS(DKM_FIELD_LAYOUT_ROW)};
#undef DKM_FIELD_LAYOUT_ROW

struct dkm_vd_group_layout {
    const char* prefix;
    const char* suffix;
    dkm_field_kind kind;
    bool size_classes;  // false: alignment classes
};
#define DKM_CLASS_LIST_SIZE true
#define DKM_CLASS_LIST_ALIGN false
#define DKM_VD_GROUP_ROW(prefix, suffix, kind, list) \
    {prefix, suffix, dkm_field_kind::k##kind, DKM_CLASS_LIST_##list},
constexpr dkm_vd_group_layout dkm_vd_group_layout_tbl[] = {DKM_VD_LINE_GROUPS(DKM_VD_GROUP_ROW)};
#undef DKM_VD_GROUP_ROW
#undef DKM_CLASS_LIST_SIZE
#undef DKM_CLASS_LIST_ALIGN

constexpr size_t dkm_vd_line_fields() {
    size_t n = sizeof dkm_vd_leading_layout / sizeof dkm_vd_leading_layout[0] +
               sizeof dkm_vd_trailing_layout / sizeof dkm_vd_trailing_layout[0];
    for (const dkm_vd_group_layout& g : dkm_vd_group_layout_tbl)
        n += g.size_classes ? DKM_SIZE_CLASSES : DKM_ALIGN_CLASSES;
    return n;
}

static_assert(sizeof dkm_header_line_layout / sizeof dkm_header_line_layout[0] == 22,
              "header line: 22 fields");
static_assert(dkm_vd_line_fields() == 63, "VD line: 63 fields");
static_assert(sizeof dkm_record_line_layout / sizeof dkm_record_line_layout[0] == 12,
              "record line: 12 fields");
static_assert(sizeof dkm_latency_line_layout / sizeof dkm_latency_line_layout[0] == 7,
              "latency line: 7 fields");
static_assert(dkm_record_region_offset(1) == 2075 && dkm_record_region_offset(2) == 3066, "record region");

#endif
