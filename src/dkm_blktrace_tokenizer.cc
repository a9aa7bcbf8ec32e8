// Turns one line of `blkparse -t` text into an I/O record (completions) or
// into latency sums (inserts and issues), and counts every line it sees in
// the conversion's account.
//
// Expected line: "maj,min cpu seq seconds.fraction pid action rwbs sector +
// count (elapsed-ns) [process]", blank separated. The per-CPU summary that
// blkparse prints after the events starts with "CPU<n> (<dev>):".
//
// Host-side latency: blkparse prints on an issue (D) line the time since the
// request's insert (I). Requests that blk-mq issues directly have no I line,
// and then that number is meaningless (the line's own time stamp, a wrapped
// value, or the time since an unrelated insert). Such an issue is timed from
// the request's get-request (G) line instead, kept in the request table.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dkm_blktrace_event.h"
#include "dkm_conversion_log.h"
#include "dkm_conversion_state.h"
#include "dkm_dev_map.h"
#include "dkm_field_cut.h"
#include "dkm_latency_buckets.h"
#include "dkm_parser_cmn.h"
#include "dkm_request_table.h"
#include "dkm_rwbs.h"
#include "dkm_token_rules.h"
#include "dkm_tokenizer.h"
#include "dkm_trace_account.h"

namespace {

// Field positions after the major number (the rows of dkm_blktrace_tokenizer_rules).
enum : int {
    kPosMinor = 1,
    kPosCpu = 2,
    kPosSequence = 3,
    kPosTime = 4,  // seconds.fraction
    kPosPid = 5,
    kPosAction = 6,
    kPosRwbs = 7,
    kPosSector = 8,
    kPosPlus = 9,
    kPosCount = 10,
    kPosElapsed = 11,
};
static_assert(kPosElapsed == DKM_BLKTRACE_RULES - 1, "the elapsed time is the last field with a rule");

// Where cutting a line stopped.
struct line_cut {
    U32 major;
    int failed;    // position whose field was missing or broke its rule; DKM_BLKTRACE_RULES: none
    char* field;   // that field, nullptr when it was missing
    char* cursor;  // the rest of the line
};

// Positions kPosMinor to kPosElapsed after the major number: checked, stored, each cut at a
// blank except the elapsed time, which runs up to the closing parenthesis.
void cut_positions(line_cut* cut, char* field, size_t length, dkm_item_t* item, S32 line) {
    for (int pos = kPosMinor; pos < DKM_BLKTRACE_RULES; ++pos) {
        cut->failed = pos;
        cut->field = field;
        if (!field) return;
        if (token_validate(field, line, dkm_blktrace_tokenizer_rules[pos]) != 0) return;
        dkm_copy_item_n(item[pos], field, length);
        DKM_TRACE(KSQ_LOG_DETAIL, "TOKEN %s %d \n", field, pos);
        DKM_TRACE(KSQ_LOG_DETAIL, "item[%d] %s\n", pos, item[pos]);
        if (pos == DKM_BLKTRACE_RULES - 1) break;
        field = dkm_cut_field(&cut->cursor, pos + 1 == kPosElapsed ? ')' : ' ', &length);
    }
    cut->failed = DKM_BLKTRACE_RULES;
    cut->field = nullptr;
}

// Cuts the line: DKM_TOKENIZE_END at the per-CPU summary, DKM_TOKENIZE_NO_RECORD
// for a line without device numbers, else DKM_TOKENIZE_RECORD with cut->failed
// telling how far the fields passed.
S32 cut_line(dkm_item_t* item, S32 line, line_cut* cut) {
    cut->cursor = dkm_reader_line_buf;
    size_t length = 0;
    char* field = dkm_cut_field(&cut->cursor, ',', &length);
    if (!field) return DKM_TOKENIZE_NO_RECORD;
    if (token_validate(field, line, dkm_blktrace_tokenizer_rules[0]) != 0)
        return std::strstr(field, "CPU") ? DKM_TOKENIZE_END : DKM_TOKENIZE_NO_RECORD;
    cut->major = static_cast<U32>(dkm_decimal(field));
    field = dkm_cut_field(&cut->cursor, ' ', &length);
    if (!field) return DKM_TOKENIZE_NO_RECORD;
    cut_positions(cut, field, length, item, line);
    return DKM_TOKENIZE_RECORD;
}

void elapsed_to_digits(char* elapsed) {
    dkm_trim(elapsed);
    DKM_TRACE(KSQ_LOG_DETAIL, "item[11] after first TRIM  %s\n", elapsed);
    dkm_rtrim(elapsed);
    DKM_TRACE(KSQ_LOG_DETAIL, "item[11] after second TRIM  %s\n", elapsed);
    trim_bracket(elapsed);
    DKM_TRACE(KSQ_LOG_DETAIL, "item[11] after trim_brackets %s\n", elapsed);
}

// A completion closes the latency interval: its bucket receives the host-side
// delays gathered since the previous completion and its own service time.
void add_completion_latency(S64 event_second) {
    U32 b = 0;
    if (dkm_latency_bucket_index(event_second, &b)) {
        dkm_latency_bucket_t* bucket = dkm_cpu_disk_latency[b];
        bucket->dkm_cpu_side_latency += dkm_delay_insert + dkm_delay_dispath;
        bucket->dkm_disk_side_latency += dkm_delay_disk_complete;
        bucket->dkm_total_latency += dkm_delay_insert + dkm_delay_dispath + dkm_delay_disk_complete;
        bucket->dkm_no_ios_in_bucket += 1;
    }
    dkm_reset_latency_delays();
}

// The next blank-separated field when it is a number ("" passes the digit
// rule but is no number), else nullptr.
const char* next_number(char** cursor) {
    size_t length = 0;
    char* field = dkm_cut_field(cursor, ' ', &length);
    if (!field || field[0] < '0' || field[0] > '9') return nullptr;
    return field;
}

// An action other than C, D and I: G lines are remembered, the others only counted.
void account_other_action(U32 dev_id, dkm_item_t* item, line_cut* cut) {
    if (!cut->field || std::strcmp(cut->field, "G") != 0) {
        dkm_blk_account_action(dev_id, cut->field, nullptr, 0, 0);
        return;
    }
    size_t length = 0;
    (void)dkm_cut_field(&cut->cursor, ' ', &length);  // RWBS
    const char* sector_text = next_number(&cut->cursor);
    S64 sector = sector_text ? dkm_decimal(sector_text) : 0;
    dkm_blk_account_action(dev_id, cut->field, sector_text ? &sector : nullptr,
                           dkm_seconds_to_ns(item[kPosTime]), dkm_decimal(item[kPosPid]));
}

// An event of a request whose RWBS the profile leaves out.
void account_unprofiled_request(U32 dev_id, dkm_item_t* item, line_cut* cut) {
    const char* sector = nullptr;
    const char* count = nullptr;
    if (cut->field && dkm_blk_all_letters(cut->field, DKM_RWBS_MAX) && item[kPosAction][0] == 'C') {
        sector = next_number(&cut->cursor);
        size_t length = 0;
        const char* plus = sector ? dkm_cut_field(&cut->cursor, ' ', &length) : nullptr;
        count = plus && std::strcmp(plus, "+") == 0 ? next_number(&cut->cursor) : nullptr;
    }
    dkm_blk_account_unprofiled(dev_id, item[kPosAction][0], cut->field, sector, count);
}

// An event line without the elapsed time of `blkparse -t`: blkparse prints
// none for a request it never saw a get-request or insert of (one in flight
// when the capture started), and plain `blkparse` prints none at all.
void account_without_elapsed(U32 dev_id, dkm_item_t* item) {
    switch (item[kPosAction][0]) {
        case 'C':
            dkm_request_forget(dev_id, static_cast<U64>(dkm_decimal(item[kPosSector])));
            dkm_account_completion();
            dkm_account_line(DKM_LINE_NO_ELAPSED);
            return;
        case 'D':
            dkm_account_line(DKM_LINE_ISSUE_UNTIMED);
            return;
        default:
            dkm_account_line(DKM_LINE_OTHER_EVENT);
    }
}

// A line whose fields broke a rule: counted by what it is.
void account_rejected(dkm_item_t* item, line_cut* cut) {
    if (cut->failed < kPosAction) {
        dkm_account_line(DKM_LINE_MALFORMED);
        return;
    }
    U32 minor = static_cast<U32>(dkm_decimal(item[kPosMinor]));
    S32 dev_id = dkm_dev_map_find(cut->major, minor);
    if (dev_id < 0) {
        (void)dkm_dev_map_note_missing(cut->major, minor);
        return;
    }
    if (cut->failed == kPosAction) {
        account_other_action(static_cast<U32>(dev_id), item, cut);
    } else if (cut->failed == kPosRwbs) {
        account_unprofiled_request(static_cast<U32>(dev_id), item, cut);
    } else if (cut->failed == kPosElapsed) {
        account_without_elapsed(static_cast<U32>(dev_id), item);
    } else {
        dkm_account_line(DKM_LINE_MALFORMED);
    }
}

// An insert, issue or completion line whose fields all passed.
S32 convert_event(U32 records, dkm_item_t* item, U32 major) {
    S32 dev_id = get_dev_id(&dkm_dev_map, major, static_cast<U32>(dkm_decimal(item[kPosMinor])));
    if (dev_id == -1) return DKM_TOKENIZE_NO_RECORD;
    dkm_io_record_list[records]->device_id = dev_id;
    elapsed_to_digits(item[kPosElapsed]);
    dkm_blk_event ev;
    ev.cpu = dkm_decimal(item[kPosCpu]);
    ev.pid = dkm_decimal(item[kPosPid]);
    ev.sector = dkm_decimal(item[kPosSector]);
    ev.count = dkm_decimal(item[kPosCount]);
    ev.elapsed_ns = dkm_decimal(item[kPosElapsed]);
    ev.issue_ms = dkm_seconds_to_ms(item[kPosTime]);
    ev.event_second = dkm_decimal(item[kPosTime]);
    ev.stamp_ns = dkm_seconds_to_ns(item[kPosTime]);
    ev.action = item[kPosAction][0];
    ev.rwbs0 = item[kPosRwbs][0];
    return dkm_blk_apply_event(records, dev_id, ev);
}

}  // namespace

// ---- Steps shared with the in-place tokenizer -------------------------------

bool dkm_blk_all_letters(const char* text, size_t max) {
    size_t n = 0;
    for (; text[n]; ++n)
        if (n == max || !((text[n] >= 'A' && text[n] <= 'Z') || (text[n] >= 'a' && text[n] <= 'z')))
            return false;
    return n > 0;
}

void dkm_blk_account_action(U32 dev_id, const char* action, const S64* sector, U64 stamp_ns, S64 pid) {
    if (!action || !dkm_blk_all_letters(action, DKM_BLK_ACTION_MAX)) {
        dkm_account_line(DKM_LINE_MALFORMED);
        return;
    }
    dkm_blk_account_letters(dev_id, std::strcmp(action, "G") == 0, sector, stamp_ns, pid);
}

void dkm_blk_account_letters(U32 dev_id, bool get, const S64* sector, U64 stamp_ns, S64 pid) {
    if (!get || !sector) {
        dkm_account_line(DKM_LINE_OTHER_EVENT);  // also a get-request without sector (an empty flush)
        return;
    }
    dkm_request_note_get(dev_id, static_cast<U64>(*sector), stamp_ns, static_cast<S32>(pid));
    dkm_account_line(DKM_LINE_GET);
}

void dkm_blk_account_unprofiled(U32 dev_id, char action, const char* rwbs, const char* sector,
                                const char* count) {
    if (!rwbs || !dkm_blk_all_letters(rwbs, DKM_RWBS_MAX)) {
        dkm_account_line(DKM_LINE_MALFORMED);
        return;
    }
    if (action != 'C') {  // only a completion's numbers count
        dkm_blk_account_unprofiled_read(dev_id, action, rwbs, nullptr, 0);
        return;
    }
    const U64 sector_value = sector ? static_cast<U64>(dkm_decimal(sector)) : 0;
    dkm_blk_account_unprofiled_read(dev_id, action, rwbs, sector ? &sector_value : nullptr,
                                    count ? static_cast<U64>(dkm_decimal(count)) : 0);
}

void dkm_blk_account_unprofiled_read(U32 dev_id, char action, const char* rwbs, const U64* sector,
                                     U64 count) {
    if (action != 'C') {
        dkm_account_line(DKM_LINE_OTHER_EVENT);
        return;
    }
    if (sector) dkm_request_forget(dev_id, *sector);
    dkm_account_completion();
    dkm_account_rwbs_skipped(rwbs, count);  // a flush has no size
}

// An issue whose request had no insert line: the host side runs from the
// get-request to the issue, truncated to µs like the elapsed times; the
// get-request's process id stands for the submitter. Without a get-request
// the host side of the request is unknown and nothing is added.
static void time_issue_from_get(const dkm_request_t* req, U64 issue_ns) {
    if (!req || !(req->flags & DKM_REQ_GET) || issue_ns < req->get_ns) {
        dkm_account_line(DKM_LINE_ISSUE_UNTIMED);
        return;
    }
    dkm_delay_dispath += (issue_ns - req->get_ns) / 1000;
    dkm_add_unique_trace_pid(req->pid);
    dkm_account_line(DKM_LINE_ISSUE_FROM_GET);
}

// Request bookkeeping of an event line with all fields valid. True when the
// line is done with (an issue without insert).
static bool track_request(U32 dev_id, const dkm_blk_event& ev) {
    U64 sector = static_cast<U64>(ev.sector);
    switch (ev.action) {
        case 'I':
            dkm_request_note_insert(dev_id, sector);
            return false;
        case 'D': {
            const dkm_request_t* req = dkm_request_find(dev_id, sector);
            if (req && (req->flags & DKM_REQ_INSERT)) return false;
            time_issue_from_get(req, ev.stamp_ns);
            return true;
        }
        default:  // 'C'
            dkm_request_forget(dev_id, sector);
            dkm_account_completion();
            return false;
    }
}

static void fill_completion(dkm_io_record_t* rec, const dkm_blk_event& ev, S64 issue_ms) {
    rec->cpu = static_cast<U16>(ev.cpu);
    rec->start_time = static_cast<U64>(issue_ms);
    rec->process_id = static_cast<U32>(ev.pid);
    rec->event_type = ev.rwbs0;
    rec->start_lba = static_cast<U64>(ev.sector);
    rec->number_of_blocks = static_cast<U32>(ev.count);
    rec->QD = 0;
    std::strcpy(rec->process_name, "NULL");  // completion lines name no process
}

S32 dkm_blk_apply_event(U32 records, S32 dev_id, const dkm_blk_event& ev) {
    dkm_io_record_t* rec = dkm_io_record_list[records];
    S64 issue_ms = ev.issue_ms;
    S64 svc_ms = ev.elapsed_ns / 1000000;
    rec->service_time = static_cast<U64>(ev.elapsed_ns / 1000);
    S64 event_second = ev.event_second;
    DKM_TRACE(KSQ_LOG_DETAIL, "issuetime %lld svctime %lld\n", static_cast<long long>(issue_ms),
              static_cast<long long>(svc_ms));
    if (track_request(static_cast<U32>(dev_id), ev)) return DKM_TOKENIZE_NO_RECORD;

    // A time stamp at a 64-bit limit (saturated) or a difference beyond them
    // cannot give a sound issue time: the line goes like a negative one.
    bool unsound = issue_ms == LLONG_MIN || issue_ms == LLONG_MAX;
    if (unsound || __builtin_sub_overflow(issue_ms, svc_ms, &issue_ms) || issue_ms < 0) {
        DKM_TRACE(KSQ_LOG_DETAIL, "Issue Time calculated Negative!! Discarding this IO  \n");
        dkm_account_line(DKM_LINE_NEGATIVE_ISSUE);
        return DKM_TOKENIZE_NO_RECORD;
    }
    DKM_TRACE(KSQ_LOG_DETAIL, "issuetime after recalc %lld \n", static_cast<long long>(issue_ms));

    switch (ev.action) {
        case 'I':
            dkm_delay_insert += rec->service_time;
            dkm_add_unique_trace_pid(static_cast<S32>(ev.pid));
            dkm_account_line(DKM_LINE_LATENCY);
            return DKM_TOKENIZE_NO_RECORD;
        case 'D':
            dkm_delay_dispath += rec->service_time;
            dkm_account_line(DKM_LINE_LATENCY);
            return DKM_TOKENIZE_NO_RECORD;
        default:  // 'C': the rule admits only C, D and I
            dkm_delay_disk_complete += rec->service_time;
            add_completion_latency(event_second);
            fill_completion(rec, ev, issue_ms);
            dkm_account_record(static_cast<U32>(dev_id));
            return DKM_TOKENIZE_RECORD;
    }
}

S32 blktrace_tokenize(U32 records, dkm_item_t* item, S32 line) {
    DKM_TRACE(KSQ_LOG_DETAIL, "Entering func %s [%d]\n", __func__, __LINE__);
    DKM_TRACE(KSQ_LOG_DETAIL, "buf %s\n", dkm_reader_line_buf);
    line_cut cut{};
    S32 result = cut_line(item, line, &cut);
    if (result == DKM_TOKENIZE_END) {
        dkm_account_line(DKM_LINE_SUMMARY);
        return DKM_TOKENIZE_END;
    }
    if (result != DKM_TOKENIZE_RECORD) {
        dkm_account_line(DKM_LINE_MALFORMED);
        return DKM_TOKENIZE_NO_RECORD;
    }
    if (cut.failed < DKM_BLKTRACE_RULES) {
        account_rejected(item, &cut);
        return DKM_TOKENIZE_NO_RECORD;
    }
    return convert_event(records, item, cut.major);
}
