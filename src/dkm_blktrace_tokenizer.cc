// Turns one line of `blkparse -t` text into an I/O record (completions) or
// into latency sums (inserts and issues).
//
// Expected line: "maj,min cpu seq seconds.fraction pid action rwbs sector +
// count (elapsed-ns) [process]", blank separated. The per-CPU summary that
// blkparse prints after the events starts with "CPU<n> (<dev>):".
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dkm_parser_cmn.h"
#include "dkm_profiler_reader_priv.h"

// Positions 1 to 11 after the major number: checked, stored, each cut at a
// blank except the elapsed time, which runs up to the closing parenthesis.
static bool cut_positions(char** cursor, char* field, size_t length, dkm_item_t* item, S32 line) {
    for (int pos = 1; pos < DKM_BLKTRACE_RULES; ++pos) {
        if (!field) return false;
        if (token_validate(field, line, dkm_blktrace_tokenizer_rules[pos]) != 0) return false;
        dkm_copy_item_n(item[pos], field, length);
        DKM_TRACE(4, "TOKEN %s %d \n", field, pos);
        DKM_TRACE(4, "item[%d] %s\n", pos, item[pos]);
        if (pos == DKM_BLKTRACE_RULES - 1) break;
        field = dkm_cut_field(cursor, pos == 10 ? ')' : ' ', &length);
    }
    return true;
}

static void elapsed_to_digits(char* elapsed) {
    dkm_trim(elapsed);
    DKM_TRACE(4, "item[11] after first TRIM  %s\n", elapsed);
    dkm_rtrim(elapsed);
    DKM_TRACE(4, "item[11] after second TRIM  %s\n", elapsed);
    trim_bracket(elapsed);
    DKM_TRACE(4, "item[11] after trim_brackets %s\n", elapsed);
}

// A completion closes the latency interval: its bucket receives the host-side
// delays gathered since the previous completion and its own service time.
static void add_completion_latency(S64 event_second) {
    U32 b = 0;
    if (dkm_latency_bucket_index(event_second, &b)) {
        dkm_latency_bucket_t* bucket = dkm_cpu_disk_latency[b];
        bucket->dkm_cpu_side_latency += dkm_delay_insert + dkm_delay_dispath;
        bucket->dkm_disk_side_latency += dkm_delay_disk_complete;
        bucket->dkm_total_latency += dkm_delay_insert + dkm_delay_dispath + dkm_delay_disk_complete;
        bucket->dkm_no_ios_in_bucket += 1;
    }
    dkm_delay_insert = 0;
    dkm_delay_dispath = 0;
    dkm_delay_disk_complete = 0;
}

static void fill_completion(dkm_io_record_t* rec, dkm_item_t* item, S64 issue_ms) {
    rec->cpu = static_cast<U16>(dkm_decimal(item[2]));
    rec->start_time = static_cast<U64>(issue_ms);
    rec->process_id = static_cast<U32>(dkm_decimal(item[5]));
    rec->event_type = item[7][0];
    rec->start_lba = static_cast<U64>(dkm_decimal(item[8]));
    rec->number_of_blocks = static_cast<U32>(dkm_decimal(item[10]));
    rec->QD = 0;
    std::strcpy(rec->process_name, "NULL");  // completion lines name no process
}

// Cuts the line; returns 0 when every field passed, else -1 or -2 (summary).
static S32 cut_line(dkm_item_t* item, S32 line, U32* major) {
    char* cursor = dkm_reader_line_buf;
    size_t length = 0;
    char* field = dkm_cut_field(&cursor, ',', &length);
    if (!field) return -1;
    if (token_validate(field, line, dkm_blktrace_tokenizer_rules[0]) != 0)
        return std::strstr(field, "CPU") ? -2 : -1;
    *major = static_cast<U32>(dkm_decimal(field));
    field = dkm_cut_field(&cursor, ' ', &length);
    if (!field) return -1;
    return cut_positions(&cursor, field, length, item, line) ? 0 : -1;
}

S32 blktrace_tokenize(U32 records, dkm_item_t* item, S32 line) {
    DKM_TRACE(4, "Entering func %s [%d]\n", __func__, __LINE__);
    DKM_TRACE(4, "buf %s\n", dkm_reader_line_buf);
    U32 major = 0;
    S32 cut = cut_line(item, line, &major);
    if (cut != 0) return cut;

    dkm_io_record_t* rec = dkm_io_record_list[records];
    S32 dev_id = get_dev_id(&dkm_dev_map, major, static_cast<U32>(dkm_decimal(item[1])));
    if (dev_id == -1) return -1;
    rec->device_id = dev_id;

    elapsed_to_digits(item[11]);
    S64 issue_ms = dkm_seconds_to_ms(item[4]);
    S64 elapsed_ns = dkm_decimal(item[11]);
    S64 svc_ms = elapsed_ns / 1000000;
    rec->service_time = static_cast<U64>(elapsed_ns / 1000);
    S64 event_second = dkm_decimal(item[4]);
    DKM_TRACE(4, "issuetime %lld svctime %lld\n", static_cast<long long>(issue_ms),
              static_cast<long long>(svc_ms));

    // A time stamp at a 64-bit limit (saturated) or a difference beyond them
    // cannot give a sound issue time: the line goes like a negative one.
    bool unsound = issue_ms == LLONG_MIN || issue_ms == LLONG_MAX;
    if (unsound || __builtin_sub_overflow(issue_ms, svc_ms, &issue_ms) || issue_ms < 0) {
        DKM_TRACE(4, "Issue Time calculated Negative!! Discarding this IO  \n");
        return -1;
    }
    DKM_TRACE(4, "issuetime after recalc %lld \n", static_cast<long long>(issue_ms));

    switch (item[6][0]) {
    case 'I':
        dkm_delay_insert += rec->service_time;
        dkm_add_unique_trace_pid(static_cast<S32>(dkm_decimal(item[5])));
        return -1;
    case 'D':
        dkm_delay_dispath += rec->service_time;
        return -1;
    default:  // 'C': the rule admits only C, D and I
        dkm_delay_disk_complete += rec->service_time;
        add_completion_latency(event_second);
        fill_completion(rec, item, issue_ms);
        return 0;
    }
}
