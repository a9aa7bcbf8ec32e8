// Completion of the profile: latency lines after the records, then the header
// line and the VD lines written into their reserved regions, then the close.
#include <sys/types.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "dkm_profiler_writer.h"
#include "dkm_profiler_writer_priv.h"
#include "ksq_trace.h"

namespace {

// A line being assembled in a fixed buffer; ok turns false once a piece did not fit.
struct dkm_line_t {
    char* text;
    size_t size;
    size_t used;
    bool ok;
};

__attribute__((format(printf, 2, 3))) void dkm_line_add(dkm_line_t* line, const char* format, ...) {
    if (!line->ok) return;
    va_list args;
    va_start(args, format);
    const int len = vsnprintf(line->text + line->used, line->size - line->used, format, args);
    va_end(args);
    if (len < 0 || static_cast<size_t>(len) >= line->size - line->used) {
        line->ok = false;
        return;
    }
    line->used += static_cast<size_t>(len);
}

// Printf arguments by field kind (see the line field lists of the layout):
// integers are printed signed at the kind's width, floats widened.
template <class T>
int dkm_arg_S32(T value) {
    return static_cast<int>(value);
}
template <class T>
long long dkm_arg_S64(T value) {
    return static_cast<long long>(value);
}
const char* dkm_arg_TEXT(const char* value) {
    return value;
}
const char* dkm_arg_WORD(const char* value) {
    return value;
}
double dkm_arg_QD(float value) {
    return static_cast<double>(value);
}

// I/O rate and queue depth of one bucket, as the layout defines them.
void dkm_writer_bucket_rates(dkm_latency_bucket_t* bucket, S32 interval) {
    bucket->dkm_bucket_iops = dkm_bucket_iops(bucket->dkm_no_ios_in_bucket, interval);
    bucket->dkm_bucket_qd =
        dkm_bucket_qd(bucket->dkm_bucket_iops, bucket->dkm_total_latency, bucket->dkm_no_ios_in_bucket);
}

// Appends one latency line: its byte count, or -1 when it did not fully reach the file.
[[nodiscard]] S32 dkm_writer_put_latency_line(const dkm_latency_bucket_t* bucket) {
    char text[256];
    dkm_line_t line{text, sizeof text, 0, true};
#define DKM_BUCKET_ARG(field, kind, sep) , dkm_arg_##kind(bucket->field)
    dkm_line_add(&line, DKM_LATENCY_LINE_FORMAT DKM_LATENCY_LINE_FIELDS(DKM_BUCKET_ARG));
#undef DKM_BUCKET_ARG
    if (!line.ok || !dkm_writer_put(text, line.used)) return -1;
    return static_cast<S32>(line.used);
}

// The header line, or 0 when it would not fit its region (it cannot: 670 bytes at most).
// NOLINTNEXTLINE(readability-non-const-parameter): the line is written through dkm_line_t
size_t dkm_writer_format_header(char* text, size_t size, const dkm_profiler_data_header_t* h) {
    dkm_line_t line{text, size, 0, true};
#define DKM_HEADER_ARG(field, kind, sep) , dkm_arg_##kind(h->field)
    dkm_line_add(&line, DKM_HEADER_LINE_FORMAT DKM_HEADER_LINE_FIELDS(DKM_HEADER_ARG));
#undef DKM_HEADER_ARG
    return line.ok && line.used <= DKM_PROFILER_HEADER_REGION ? line.used : 0;
}

// One VD line: identity and totals, twenty counts, twenty megabyte columns
// 30 characters wide, fourteen alignment counters, capacity. 0 when it does
// not fit the buffer.
// NOLINTNEXTLINE(readability-non-const-parameter): the line is written through dkm_line_t
size_t dkm_writer_format_vd_line(char* text, size_t size, const dkm_profile_vd_info_t* vd) {
    dkm_line_t line{text, size, 0, true};
#define DKM_VD_ARG(field, kind, sep) , dkm_arg_##kind(vd->field)
    dkm_line_add(&line, DKM_VD_LINE_LEADING_FIELDS(DKM_FORMAT_PIECE) DKM_VD_LINE_LEADING_FIELDS(DKM_VD_ARG));
    // The class groups, in the order of DKM_VD_LINE_GROUPS.
    for (const dkm_size_class_t& c : dkm_size_class_tbl)
        dkm_line_add(&line, DKM_CONV_S32 DKM_SEP_NEXT, dkm_arg_S32(vd->data.*c.read_count));
    for (const dkm_size_class_t& c : dkm_size_class_tbl)
        dkm_line_add(&line, DKM_CONV_S32 DKM_SEP_NEXT, dkm_arg_S32(vd->data.*c.write_count));
    for (const dkm_size_class_t& c : dkm_size_class_tbl)
        dkm_line_add(&line, DKM_CONV_MB DKM_SEP_NEXT, static_cast<double>(vd->dataext.*c.read_mb));
    for (const dkm_size_class_t& c : dkm_size_class_tbl)
        dkm_line_add(&line, DKM_CONV_MB DKM_SEP_NEXT, static_cast<double>(vd->dataext.*c.write_mb));
    for (const dkm_align_class_t& c : dkm_align_class_tbl)
        dkm_line_add(&line, DKM_CONV_S64 DKM_SEP_NEXT, dkm_arg_S64(vd->align_data.*c.read_count));
    for (const dkm_align_class_t& c : dkm_align_class_tbl)
        dkm_line_add(&line, DKM_CONV_S64 DKM_SEP_NEXT, dkm_arg_S64(vd->align_data.*c.write_count));
    dkm_line_add(&line,
                 DKM_VD_LINE_TRAILING_FIELDS(DKM_FORMAT_PIECE) DKM_VD_LINE_TRAILING_FIELDS(DKM_VD_ARG));
#undef DKM_VD_ARG
    return line.ok ? line.used : 0;
}

[[nodiscard]] bool dkm_writer_seek(U64 offset) {
    return filepointer != nullptr && fseeko(filepointer, static_cast<off_t>(offset), SEEK_SET) == 0;
}

}  // namespace

S32 dkm_writer_latency_buckets(dkm_latency_bucket_t** dkm_cpu_disk_latency, S32 max_latency_bucket_used,
                               S32 latency_interval, S32 threads) {
    if (filepointer == nullptr || dkm_writer_header == nullptr) return -1;  // no open profile
    dkm_writer_header->latency_bucket_offset = static_cast<U64>(ftello(filepointer));
    U64 cpu_sum = 0;
    U64 disk_sum = 0;
    S64 qd_sum = 0;
    S32 last = 0;
    for (S32 i = 0; i < max_latency_bucket_used; ++i) {
        dkm_latency_bucket_t* bucket = dkm_cpu_disk_latency[i];
        dkm_writer_bucket_rates(bucket, latency_interval);
        // Every line is checked: a lost line in the middle is as bad as a lost last one.
        last = dkm_writer_put_latency_line(bucket);
        if (last < 0) {
            dkm_writer_log_write_error();
            return -1;
        }
        cpu_sum += bucket->dkm_cpu_side_latency;
        disk_sum += bucket->dkm_disk_side_latency;
        qd_sum = dkm_qd_sum_add(qd_sum, bucket->dkm_bucket_qd);
    }
    dkm_writer_header->latency_bucket_used = max_latency_bucket_used;
    dkm_writer_header->latency_interval = latency_interval;
    dkm_writer_header->total_threads = threads;
    if (max_latency_bucket_used <= 0) return 0;
    dkm_writer_header->avg_cpu_lat = static_cast<S64>(cpu_sum) / max_latency_bucket_used;
    dkm_writer_header->avg_disk_lat = static_cast<S64>(disk_sum) / max_latency_bucket_used;
    dkm_writer_header->avg_qd = qd_sum / max_latency_bucket_used;
    return last;
}

S32 dkm_writer_update_header() {
    dkm_profiler_data_header_t* hdr = dkm_writer_header;
    if (hdr == nullptr || !dkm_writer_seek(0)) {
        dkm_writer_log_write_error();
        return -1;
    }
    // A live capture's end is known only now, after its conversion.
    hdr->start_time = static_cast<U64>(dkm_cli_global->start_time);
    hdr->end_time = static_cast<U64>(dkm_cli_global->end_time);
    // Equal times mean an existing trace was converted rather than captured:
    // the profile then spans from now for the trace's length in whole seconds.
    // The request takes the span too: the account beside the profile names
    // the header's start time, which a later clock reading could miss by a second.
    if (hdr->start_time == hdr->end_time) {
        const U64 now = static_cast<U64>(time(nullptr));
        hdr->start_time = now;
        hdr->end_time = now + dkm_trace_end / 1000;
        dkm_cli_global->start_time = static_cast<time_t>(hdr->start_time);
        dkm_cli_global->end_time = static_cast<time_t>(hdr->end_time);
    }
    char text[DKM_PROFILER_HEADER_REGION + 1];
    const size_t len = dkm_writer_format_header(text, sizeof text, hdr);
    if (len == 0 || !dkm_writer_put(text, len)) {
        dkm_writer_log_write_error();
        return -1;
    }
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_DETAIL, "\n After Header the filepointer location is %d \n",
                  static_cast<int>(ftello(filepointer)));
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_DETAIL, "Size of Header structure is %d \n",
                  static_cast<int>(sizeof *hdr));
    return 0;
}

S32 dkm_writer_update_vd_header() {
    if (dkm_writer_header == nullptr || !dkm_writer_seek(dkm_writer_header->vd_info_offset)) {
        dkm_writer_log_write_error();
        return -1;
    }
    // The lines follow each other; together they must stay inside 991 x N bytes.
    const U64 region = static_cast<U64>(DKM_PROFILER_VD_INFO_SIZE) * dkm_cli_global->dev_num;
    U64 filled = 0;
    char text[4096];
    for (U32 i = 0; i < dkm_cli_global->dev_num; ++i) {
        const size_t len = dkm_writer_format_vd_line(text, sizeof text, dkm_vd_header[i]);
        // A line running past the region would overwrite the first record lines.
        if (len == 0 || filled + len > region) {
            ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_FAILURE,
                          "VD Header of device %d does not fit its region (%lld of %lld bytes) \n",
                          static_cast<int>(i), static_cast<long long>(filled) + static_cast<long long>(len),
                          static_cast<long long>(region));
            return -1;
        }
        if (!dkm_writer_put(text, len)) {
            dkm_writer_log_write_error();
            return -1;
        }
        filled += len;
    }
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_DETAIL, " File pointer after VD Header write is at %d \n",
                  static_cast<int>(ftello(filepointer)));
    return dkm_profile_file_complete();
}
