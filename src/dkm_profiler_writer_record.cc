// Record batches of the profile writer: formats up to 100 record lines into one
// buffer, appends them with one write, and adds each record to its device's statistics.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dkm_conversion_log.h"
#include "dkm_conversion_state.h"
#include "dkm_err.h"
#include "dkm_profiler_writer.h"
#include "dkm_profiler_writer_priv.h"
#include "dkm_record_line.h"
#include "ksq_trace.h"

// Both tables follow the class lists of the profile layout: row c holds the
// counters of class c. Columns: upper bound in 512-byte blocks (inclusive),
// read count, write count, read megabytes, write megabytes.
const dkm_size_class_t dkm_size_class_tbl[DKM_SIZE_CLASSES] = {
#define DKM_SIZE_ROW(bound, name)                                                                      \
    {bound, &dkm_vd_aggregate_data_t::name##_read_count, &dkm_vd_aggregate_data_t::name##_write_count, \
     &dkm_vd_aggregate_data_ext_t::name##_read_mb, &dkm_vd_aggregate_data_ext_t::name##_write_mb},
    DKM_SIZE_CLASS_LIST(DKM_SIZE_ROW)
#undef DKM_SIZE_ROW
};

// Columns: block multiple of the start LBA, read counter, write counter.
const dkm_align_class_t dkm_align_class_tbl[DKM_ALIGN_CLASSES] = {
#define DKM_ALIGN_ROW(multiple, name)                          \
    {multiple, &dkm_vd_block_align_count_t::read_align_##name, \
     &dkm_vd_block_align_count_t::write_align_##name},
    DKM_ALIGN_CLASS_LIST(DKM_ALIGN_ROW)
#undef DKM_ALIGN_ROW
};

namespace {

// The batch buffer: record lines and room for the terminator of the last one.
char buf[DKM_PROFILER_BATCH_BUF_SIZE + 1];

// A record covers the blocks [start_lba, start_lba + number_of_blocks). The
// first record of a device sets both bounds (an I/O at LBA 0 makes min_lba 0);
// later ones only widen them. A device without records keeps 0 and 0.
void dkm_writer_widen_lba(dkm_profile_vd_info_t* vd, const dkm_io_record_t* rec) {
    const U64 first = rec->start_lba;
    const U64 last = rec->start_lba + rec->number_of_blocks;
    if (vd->num_of_events == 0) {
        vd->min_lba = first;
        vd->max_lba = last;
        return;
    }
    if (first < vd->min_lba) vd->min_lba = first;
    if (last > vd->max_lba) vd->max_lba = last;
}

void dkm_writer_count_size(dkm_profile_vd_info_t* vd, const dkm_io_record_t* rec) {
    const float mb = dkm_record_mb(rec->number_of_blocks);
    DKM_TRACE(KSQ_LOG_DETAIL, " IO size passed in MB is %30.5f numof blocks %d \n", static_cast<double>(mb),
              static_cast<int>(rec->number_of_blocks));
    const bool read = dkm_is_read_type(rec->event_type);
    if (!read && !dkm_is_write_type(rec->event_type)) {
        DKM_TRACE(KSQ_LOG_DETAIL, "Unknown Event Type mentioned \n");
        return;
    }
    const dkm_size_class_t* cls = &dkm_size_class_tbl[dkm_size_class_of(rec->number_of_blocks)];
    if (read) {
        vd->data.total_reads += 1;
        vd->data.*cls->read_count += 1;
        vd->dataext.*cls->read_mb += mb;  // single-precision running sum
    } else {
        vd->data.total_writes += 1;
        vd->data.*cls->write_count += 1;
        vd->dataext.*cls->write_mb += mb;
    }
}

// Any type other than a read, known or not, counts as a write here.
void dkm_writer_count_alignment(dkm_profile_vd_info_t* vd, const dkm_io_record_t* rec) {
    if (rec->start_lba == 0) DKM_TRACE(KSQ_LOG_DETAIL, " LBA 0 .. Adding to 512b LBA alignment \n");
    const dkm_align_class_t* cls = &dkm_align_class_tbl[dkm_align_class_of(rec->start_lba)];
    vd->align_data.*(dkm_is_read_type(rec->event_type) ? cls->read_count : cls->write_count) += 1;
}

void dkm_writer_account_record(const dkm_io_record_t* rec) {
    // Start in ms from the trace start, service time in µs: the end in ms.
    const U64 end = rec->start_time + rec->service_time / 1000;
    if (dkm_trace_end == 0 || dkm_trace_end < end) dkm_trace_end = end;
    dkm_profile_vd_info_t* vd = dkm_vd_header[rec->device_id];
    dkm_writer_widen_lba(vd, rec);
    vd->num_of_events += 1;
    dkm_writer_count_size(vd, rec);
    dkm_writer_header->num_of_events += 1;
    dkm_writer_count_alignment(vd, rec);
}

// A full batch of the longest record lines fits the buffer: each line is
// formatted with room for the longest line and its terminator behind the
// lines before it. So a batch of at most DKM_MAX_RECORDS records is never cut.
static_assert(static_cast<size_t>(DKM_MAX_RECORDS - 1) * (DKM_RECORD_LINE_BYTES - 1) +
                      DKM_RECORD_LINE_BYTES <=
                  sizeof buf,
              "a batch of the longest record lines must fit the batch buffer");

}  // namespace

// Runs on the writing thread too (src/dkm_batch_writer.cc), which must not
// log: a failure is only returned, and the line loop logs it through
// dkm_writer_log_batch_error. (The detail-level lines of the statistics
// above are never written from there: that thread runs only while the
// detail level is off.)
bool dkm_writer_put_record_list(dkm_io_record_t** list_of_records, U32 num_records, int* error) {
    // More records than a batch holds could overflow the buffer, and a cut
    // line would corrupt the profile: such a batch is refused whole. Callers
    // hand at most DKM_MAX_RECORDS, so this never happens.
    if (num_records > DKM_MAX_RECORDS) {
        *error = DKM_WRITER_BATCH_TOO_LARGE;
        return false;
    }
    size_t used = 0;
    for (U32 i = 0; i < num_records; ++i) {
        const dkm_io_record_t* rec = list_of_records[i];
        const char* dev_name = dkm_cli_global->dev_list[rec->device_id];
        used += dkm_format_record_line(buf + used, rec, dev_name);
        dkm_writer_account_record(rec);
    }
    // A batch counts as written only when every byte of it reached the file.
    if (!dkm_writer_put(buf, used)) {
        *error = errno;
        return false;
    }
    return true;
}

void dkm_writer_log_batch_error(int error) {
    if (error == DKM_WRITER_BATCH_TOO_LARGE) {
        ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_FAILURE, "Record batch of more than %d records refused \n",
                      DKM_MAX_RECORDS);
        return;
    }
    errno = error;
    dkm_writer_log_write_error();
}

S32 dkm_writer_process_record_list(dkm_io_record_t** list_of_records, U32 num_records, U8 eof) {
    (void)eof;  // the last batch is written like every other
    int error = 0;
    if (!dkm_writer_put_record_list(list_of_records, num_records, &error)) {
        dkm_writer_log_batch_error(error);
        return DKM_ERR_DISK_NO_SPACE;
    }
    return 0;
}
