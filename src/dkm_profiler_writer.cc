// Profile writer state and initialisation: creates the profile file, prepares
// the header record and one VD record per device, and reserves their regions.
#include "dkm_profiler_writer.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dkm_conversion_notice.h"
#include "dkm_err.h"
#include "dkm_parser_cmn.h"
#include "dkm_profiler_writer_priv.h"
#include "dkm_slots.h"
#include "ksq_trace.h"

FILE* filepointer = nullptr;
dkm_profiler_data_header_t* dkm_writer_header = nullptr;
dkm_profile_vd_info_t* dkm_vd_header[DKM_PROFILER_MAX_VD_SLOTS];
dkm_converter_inp_t* dkm_cli_global = nullptr;
U64 dkm_trace_end = 0;

namespace {

void* dkm_writer_calloc(size_t count, size_t size) {
    return calloc(count, size);
}
void dkm_writer_free(void* record) {
    free(record);
}

// Copies at most size - 1 characters of src and always terminates.
void dkm_copy_text(char* dst, const char* src, size_t size) {
    if (src == nullptr) src = "";
    const size_t len = strnlen(src, size - 1);
    memcpy(dst, src, len);
    dst[len] = '\0';
}

// Prepares the header record; its in-memory size, or -1 when it cannot be obtained.
S32 dkm_writer_header_struct_allocate() {
    auto* hdr = static_cast<dkm_profiler_data_header_t*>(
        dkm_writer_record_alloc(1, sizeof(dkm_profiler_data_header_t)));
    if (hdr == nullptr) {
        ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_FAILURE, "Memory Allocation failed for Header Struct \n");
        return -1;
    }
    memset(hdr, 0, sizeof *hdr);
    hdr->major_version = DKM_PROFILER_MAJOR_VERSION;
    hdr->minor_version = DKM_PROFILER_MINOR_VERSION;
    hdr->header_size = DKM_PROFILER_HEADER_SIZE;
    hdr->checksum = DKM_PROFILER_CHECKSUM;
    hdr->vd_info_offset = hdr->header_size + 1;
    hdr->num_of_vds = static_cast<S32>(dkm_cli_global->dev_num);
    hdr->event_start_offset =
        hdr->vd_info_offset + static_cast<U64>(DKM_PROFILER_VD_INFO_SIZE) * dkm_cli_global->dev_num;
    dkm_copy_text(hdr->description, dkm_cli_global->desc_value, sizeof hdr->description);
    // The header names the profile without its directory.
    dkm_copy_text(hdr->trace_name, dkm_last_component(dkm_cli_global->trace_name), sizeof hdr->trace_name);
    // Nothing seeds the generator, so this is its first number and the same in every run.
    hdr->unique_id = static_cast<U16>(rand() & 0xFFFF);
    hdr->start_time = static_cast<U64>(dkm_cli_global->start_time);
    hdr->end_time = static_cast<U64>(dkm_cli_global->end_time);
    dkm_copy_text(hdr->landscape, dkm_cli_global->cfg_type, sizeof hdr->landscape);
    dkm_copy_text(hdr->reserved, DKM_PROFILER_RESERVED_TEXT, sizeof hdr->reserved);
    dkm_writer_header = hdr;
    return static_cast<S32>(sizeof *hdr);
}

void dkm_writer_release_vd_records() {
    dkm_release_slots(dkm_vd_header, DKM_PROFILER_MAX_VD_SLOTS, [](dkm_profile_vd_info_t* vd) {
        if (vd != nullptr) dkm_writer_record_free(vd);  // the release hook takes records only
    });
}

// Prepares one VD record per device; their total in-memory size, or -1 (and
// none of them kept) when one cannot be obtained.
S32 dkm_writer_vd_header_struct_allocate(U32 dev_num) {
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_DETAIL, "Number of VD Devices %d \n", static_cast<int>(dev_num));
    for (U32 i = 0; i < dev_num; ++i) {
        auto* vd =
            static_cast<dkm_profile_vd_info_t*>(dkm_writer_record_alloc(1, sizeof(dkm_profile_vd_info_t)));
        if (vd == nullptr) {
            ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_FAILURE, "Memory Allocation failed of VD Header \n");
            dkm_writer_release_vd_records();
            return -1;
        }
        memset(vd, 0, sizeof *vd);
        vd->vd_info_size = DKM_PROFILER_VD_INFO_SIZE;
        dkm_copy_text(vd->vd_name, dkm_cli_global->dev_list[i], sizeof vd->vd_name);
        vd->vd_size = dkm_cli_global->dev_size_list[i];
        dkm_copy_text(vd->reserved, DKM_PROFILER_RESERVED_TEXT, sizeof vd->reserved);
        dkm_vd_header[i] = vd;
    }
    return static_cast<S32>(dev_num * sizeof(dkm_profile_vd_info_t));
}

// Undoes an initialisation: records released, the unfinished profile removed.
void dkm_writer_release_all() {
    dkm_writer_release_vd_records();
    if (dkm_writer_header != nullptr) dkm_writer_record_free(dkm_writer_header);
    dkm_writer_header = nullptr;
    dkm_writer_abandon();
}

}  // namespace

void* (*dkm_writer_record_alloc)(size_t count, size_t size) = dkm_writer_calloc;
void (*dkm_writer_record_free)(void* record) = dkm_writer_free;

S32 dkm_writer_vd_initialise(dkm_converter_inp_t* dkm_cli_input) {
    dkm_cli_global = dkm_cli_input;
    // The request's capacity list has room for 64 devices; more would read past it.
    if (dkm_cli_input->dev_num > DKM_MAX_DEVICES) {
        ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_FAILURE, "Number of VD Devices %d exceeds %d \n",
                      static_cast<int>(dkm_cli_input->dev_num), DKM_MAX_DEVICES);
        return DKM_ERR_INVALID_DEV_LIST;
    }
    // The profile is built in a new file beside its name (see dkm_profiler_writer_file.cc).
    const int err = dkm_profile_file_create(dkm_cli_input->trace_name);
    if (err != 0) {
        ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_FAILURE, "Cannot Open File For Writing ...Aborting \n");
        dkm_notice_sink().profile_uncreated(dkm_cli_input->trace_name, std::strerror(err));
        return DKM_ERR_FILE_ERROR;
    }
    // Unbuffered on purpose: every write is already a whole formatted block (a
    // batch of record lines, one latency, header or VD line), so each becomes
    // one write(2) and a full disk is seen by the call that hit it.
    (void)setvbuf(filepointer, nullptr, _IONBF, 0);
    const S32 hdr_bytes = dkm_writer_header_struct_allocate();
    const S32 vd_bytes = hdr_bytes < 0 ? -1 : dkm_writer_vd_header_struct_allocate(dkm_cli_input->dev_num);
    if (hdr_bytes < 0 || vd_bytes < 0) {
        dkm_writer_release_all();
        return DKM_ERR_INSUFFICIENT_MEMORY;
    }
    // Record lines start behind the two fixed regions; those are filled last.
    if (fseeko(filepointer, static_cast<off_t>(dkm_writer_header->event_start_offset), SEEK_SET) != 0) {
        ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_FAILURE, "Cannot Seek To Record Region ...Aborting \n");
        dkm_writer_release_all();
        return DKM_ERR_FILE_ERROR;
    }
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_DETAIL, " Total bytes seeked %d \n", hdr_bytes + vd_bytes);
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_DETAIL, " Location as per dkm_ftell is %lld \n",
                  static_cast<long long>(ftello(filepointer)));
    return 0;
}

bool dkm_writer_put(const char* bytes, size_t len) {
    if (filepointer == nullptr) return false;
    if (fwrite(bytes, 1, len, filepointer) != len) return false;
    dkm_profile_file_wrote(len);
    return true;
}

void dkm_writer_log_write_error() {
    const int err = errno;
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_FAILURE, "Error While Writing to File \n");
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_FAILURE, "Error Details: %s \n", strerror(err));
}

void dkm_writer_reset_for_test() {
    dkm_writer_release_all();
    dkm_writer_record_alloc = dkm_writer_calloc;
    dkm_writer_record_free = dkm_writer_free;
    dkm_cli_global = nullptr;
    dkm_trace_end = 0;
    // The generator's unseeded sequence is the one of seed 1: every test sees
    // the same unique_id as a fresh process.
    srand(1);
}
