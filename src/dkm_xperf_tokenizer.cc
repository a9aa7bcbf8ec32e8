// Turns one comma-separated event line of the Windows xperf text output into
// an I/O record. Header lines and other events fail the field rules.
//
// The fields a record is read from are named by dkm_xperf_field
// (dkm_token_rules.h); fields 2, 3, 7 and 9-12 are only checked.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dkm_conversion_log.h"
#include "dkm_conversion_state.h"
#include "dkm_dev_map.h"
#include "dkm_field_cut.h"
#include "dkm_latency_buckets.h"
#include "dkm_parser_cmn.h"
#include "dkm_token_rules.h"
#include "dkm_tokenizer.h"
#include "dkm_trace_account.h"
#include "dkm_xperf_event.h"

#define DKM_XPERF_PROCESS_SCAN 33  // positions 0..32 of the process field are examined

static bool cut_fields(dkm_item_t* item, S32 line) {
    char* cursor = dkm_reader_line_buf;
    for (int pos = 0; pos < DKM_XPERF_RULES; ++pos) {
        size_t length = 0;
        char* field = dkm_cut_field(&cursor, ',', &length);
        if (!field || token_validate(field, line, dkm_xperf_tokenizer_rules[pos]) != 0) {
            // Lines of other events (and the header lines) name no disk event.
            dkm_account_line(pos == DKM_XPERF_EVENT ? DKM_LINE_OTHER_EVENT : DKM_LINE_MALFORMED);
            return false;
        }
        dkm_copy_item_n(item[pos], field, length);
    }
    return true;
}

S32 dkm_xperf_process_id(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    // strtol's value, saturated at the range of long, then cut to int as atoi does.
    const unsigned long limit =
        negative ? static_cast<unsigned long>(LONG_MAX) + 1 : static_cast<unsigned long>(LONG_MAX);
    unsigned long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        unsigned long digit = static_cast<unsigned long>(*text - '0');
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    const long result = !negative        ? static_cast<long>(value)
                        : value == limit ? LONG_MIN
                                         : -static_cast<long>(value);
    return static_cast<S32>(result);
}

// Splits "name(pid)" into the record's name (31 characters at most) and id.
static bool split_process(dkm_io_record_t* rec, const char* field) {
    const char* open =
        static_cast<const char*>(std::memchr(field, '(', strnlen(field, DKM_XPERF_PROCESS_SCAN)));
    if (!open) return false;
    size_t rest = strnlen(field, DKM_XPERF_PROCESS_SCAN) - static_cast<size_t>(open - field);
    const char* close = static_cast<const char*>(std::memchr(open, ')', rest));
    if (!close) return false;
    size_t len = static_cast<size_t>(open - field);
    if (len > DKM_PROCESS_NAME_SIZE - 1) len = DKM_PROCESS_NAME_SIZE - 1;
    std::memcpy(rec->process_name, field, len);
    rec->process_name[len] = '\0';
    rec->process_id = static_cast<U32>(dkm_xperf_process_id(open + 1));
    return true;
}

// xperf gives the service time only; host-side and total latency stay 0.
static void add_service_latency(U64 start_ms, U64 service_time) {
    U32 b = 0;
    S64 second = static_cast<S64>(start_ms / 1000);
    if (dkm_latency_bucket_index(second, &b)) {
        dkm_cpu_disk_latency[b]->dkm_disk_side_latency += service_time;
        dkm_cpu_disk_latency[b]->dkm_no_ios_in_bucket += 1;
    }
    dkm_reset_latency_delays();
}

S32 dkm_xperf_apply(U32 records, const dkm_xperf_event_t& ev) {
    dkm_io_record_t* rec = dkm_io_record_list[records];
    const S32 dev_id = dkm_dev_map_find(static_cast<U32>(ev.disk), 0);
    if (dev_id == -1) {
        // Logged once per disk: other disks may fill most of the trace.
        if (dkm_dev_map_note_missing(static_cast<U32>(ev.disk), 0))
            DKM_TRACE(KSQ_LOG_FAILURE, "Dev_id not found for Disk%d\n", ev.disk);
        return DKM_TOKENIZE_NO_RECORD;
    }
    DKM_TRACE(KSQ_LOG_DETAIL, "Found the match\n");  // as get_dev_id logs it
    rec->device_id = dev_id;
    rec->cpu = 0;
    rec->event_type = ev.event_type;
    if (ev.size == 0) {
        dkm_account_line(DKM_LINE_ZERO_SIZE);
        return DKM_TOKENIZE_NO_RECORD;
    }
    rec->number_of_blocks = ev.size >> 9;
    rec->start_lba = ev.offset >> 9;

    if (!split_process(rec, ev.process)) {
        dkm_account_line(DKM_LINE_MALFORMED);
        DKM_TRACE(KSQ_LOG_FAILURE, "Skipping this line...\n");
        return DKM_TOKENIZE_NO_RECORD;
    }
    rec->QD = ev.qd;
    rec->start_time = static_cast<U64>(ev.start_us / 1000);
    rec->service_time = static_cast<U64>(ev.service);
    add_service_latency(rec->start_time, rec->service_time);
    dkm_add_unique_trace_pid(static_cast<S32>(rec->process_id));
    dkm_account_record(static_cast<U32>(dev_id));
    dkm_account_completion();
    return DKM_TOKENIZE_RECORD;
}

S32 xperf_tokenize(U32 records, dkm_item_t* item, S32 line) {
    DKM_TRACE(KSQ_LOG_DETAIL, " Entering func %s [%d]\n", __func__, __LINE__);
    if (!cut_fields(item, line)) return DKM_TOKENIZE_NO_RECORD;
    dkm_xperf_event_t ev;
    ev.disk = std::atoi(item[DKM_XPERF_DISK]);
    ev.event_type = item[DKM_XPERF_EVENT][4];  // the letter after "Disk": 'R' or 'W'
    ev.size = static_cast<U32>(std::strtoul(item[DKM_XPERF_SIZE], nullptr, 16));
    ev.offset = std::strtoull(item[DKM_XPERF_OFFSET], nullptr, 16);
    ev.process = item[DKM_XPERF_PROCESS];
    ev.qd = std::atoi(item[DKM_XPERF_QD]);
    ev.start_us = std::atoll(item[DKM_XPERF_TIME]);
    ev.service = std::atoll(item[DKM_XPERF_SERVICE]);
    return dkm_xperf_apply(records, ev);
}
