// The event step of Linux block traces (see dkm_event_step.h): the request
// table, the latency sums, the I/O record and the account of one event.
//
// Host-side latency: blkparse prints on an issue (D) line the time since the
// request's insert (I). Requests that blk-mq issues directly have no I line,
// and then that number is meaningless (the line's own time stamp, a wrapped
// value, or the time since an unrelated insert). Such an issue is timed from
// the request's get-request (G) line instead, kept in the request table.
//
// Service time: a completion (C) shows the time since its issue in
// `blkparse -t` text. Where it shows none (plain `blkparse` text, a capture
// traced with issue and completion events only, a request blkparse did not
// track), the time since the request's issue line, kept in the request table,
// stands in for it: the same difference, truncated to µs as the elapsed times
// are.
#include "dkm_event_step.h"

#include <climits>
#include <cstring>

#include "dkm_conversion_log.h"
#include "dkm_conversion_state.h"
#include "dkm_field_cut.h"
#include "dkm_latency_buckets.h"
#include "dkm_request_table.h"
#include "dkm_rwbs.h"
#include "dkm_tokenizer.h"
#include "dkm_trace_account.h"

namespace {

const U64 kTracedLba[DKM_MAX_DEVICES] = {};
const U64* dkm_lba_base = kTracedLba;  // see dkm_blk_use_lba_base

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

// An issue whose request had no insert line: the host side runs from the
// get-request to the issue, truncated to µs like the elapsed times; the
// get-request's process id stands for the submitter. Without a get-request
// the host side of the request is unknown and nothing is added.
void time_issue_from_get(const dkm_request_t* req, U64 issue_ns) {
    if (!req || !(req->flags & DKM_REQ_GET) || issue_ns < req->get_ns) {
        dkm_account_line(DKM_LINE_ISSUE_UNTIMED);
        return;
    }
    dkm_delay_dispath += (issue_ns - req->get_ns) / 1000;
    dkm_add_unique_trace_pid(req->pid);
    dkm_account_line(DKM_LINE_ISSUE_FROM_GET);
}

// An issue is remembered for its completion. True when the event is done
// with: the host side was timed here, or could not be.
bool track_issue(U32 dev_id, const dkm_blk_event& ev) {
    dkm_account_issue();
    const dkm_request_t* req = dkm_request_note_issue(dev_id, static_cast<U64>(ev.sector), ev.stamp_ns);
    const bool inserted = req && (req->flags & DKM_REQ_INSERT);
    if (inserted && ev.elapsed_ns != DKM_NO_ELAPSED) return false;  // its elapsed time runs from the insert
    if (inserted)
        dkm_account_line(DKM_LINE_ISSUE_UNTIMED);  // the time since the insert is not shown
    else
        time_issue_from_get(req, ev.stamp_ns);
    return true;
}

// Request bookkeeping of an event. True when the event is done with.
bool track_request(U32 dev_id, const dkm_blk_event& ev) {
    const U64 sector = static_cast<U64>(ev.sector);
    switch (ev.action) {
        case 'I':
            dkm_request_note_insert(dev_id, sector);
            return false;
        case 'D':
            return track_issue(dev_id, ev);
        default:  // 'C'
            dkm_request_forget(dev_id, sector);
            dkm_account_completion();
            return false;
    }
}

// The elapsed time of a completion that shows none: the time since its
// request's issue, when the table holds one at its sector that is not later.
bool elapsed_since_issue(U32 dev_id, dkm_blk_event* ev) {
    const dkm_request_t* req = dkm_request_find(dev_id, static_cast<U64>(ev->sector));
    if (!req || !(req->flags & DKM_REQ_ISSUE) || ev->stamp_ns < req->issue_ns) return false;
    const U64 elapsed = ev->stamp_ns - req->issue_ns;
    if (elapsed > static_cast<U64>(LLONG_MAX)) return false;
    ev->elapsed_ns = static_cast<S64>(elapsed);
    return true;
}

// An event without elapsed time. True when it is done with; false when a
// completion's elapsed time was found and it goes on as if shown.
bool without_elapsed(U32 dev_id, dkm_blk_event* ev) {
    switch (ev->action) {
        case 'I':  // an insert not timed from a get-request: nothing to add or remember
            dkm_account_line(DKM_LINE_OTHER_EVENT);
            return true;
        case 'D':
            (void)track_issue(dev_id, *ev);
            return true;
        default:  // 'C'
            if (elapsed_since_issue(dev_id, ev)) return false;
            dkm_request_forget(dev_id, static_cast<U64>(ev->sector));
            dkm_account_completion();
            dkm_account_line(DKM_LINE_NO_ELAPSED);
            return true;
    }
}

void fill_completion(dkm_io_record_t* rec, const dkm_blk_event& ev, S64 issue_ms) {
    rec->cpu = static_cast<U16>(ev.cpu);
    rec->start_time = static_cast<U64>(issue_ms);
    rec->process_id = static_cast<U32>(ev.pid);
    rec->event_type = ev.rwbs0;
    // A sector below the partition's start (none of the partition's) keeps
    // its value rather than wrapping around.
    const U64 sector = static_cast<U64>(ev.sector), base = dkm_lba_base[rec->device_id];
    rec->start_lba = sector >= base ? sector - base : sector;
    rec->number_of_blocks = static_cast<U32>(ev.count);
    rec->QD = 0;
    std::strcpy(rec->process_name, "NULL");  // completion lines name no process
}

}  // namespace

void dkm_blk_use_lba_base(const U64* base) {
    dkm_lba_base = base ? base : kTracedLba;
}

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

void dkm_blk_account_no_data(U32 dev_id, char action, U64 sector) {
    if (action == 'C') {
        dkm_request_forget(dev_id, sector);
        dkm_account_completion();
    }
    dkm_account_line(DKM_LINE_NO_DATA);
}

S32 dkm_blk_apply_event(U32 records, S32 dev_id, const dkm_blk_event& shown_ev) {
    dkm_blk_event ev = shown_ev;
    if (ev.elapsed_ns == DKM_NO_ELAPSED && without_elapsed(static_cast<U32>(dev_id), &ev))
        return DKM_TOKENIZE_NO_RECORD;
    dkm_io_record_t* rec = dkm_io_record_list[records];
    rec->device_id = dev_id;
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
