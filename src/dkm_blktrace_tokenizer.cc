// Turns one line of `blkparse` text into the values of the event step
// (dkm_event_step.h), which makes an I/O record of a completion and latency
// sums of inserts and issues, and counts every line it sees in the
// conversion's account.
//
// Expected line: "maj,min cpu seq seconds.fraction pid action rwbs sector +
// count (elapsed-ns) [process]", blank separated; plain `blkparse` text has
// no elapsed time. The per-CPU summary that blkparse prints after the events
// starts with "CPU<n> (<dev>):".
#include <cstdlib>
#include <cstring>

#include "dkm_conversion_log.h"
#include "dkm_conversion_state.h"
#include "dkm_dev_map.h"
#include "dkm_event_step.h"
#include "dkm_field_cut.h"
#include "dkm_parser_cmn.h"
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

// An insert, issue or completion line of a profiled request type, whose
// fields all passed up to the elapsed time, which is read when `elapsed`.
S32 convert_event(U32 records, S32 dev_id, dkm_item_t* item, bool elapsed) {
    dkm_blk_event ev;
    ev.cpu = dkm_decimal(item[kPosCpu]);
    ev.pid = dkm_decimal(item[kPosPid]);
    ev.sector = dkm_decimal(item[kPosSector]);
    ev.count = dkm_decimal(item[kPosCount]);
    ev.elapsed_ns = DKM_NO_ELAPSED;
    if (elapsed) {
        elapsed_to_digits(item[kPosElapsed]);
        ev.elapsed_ns = dkm_decimal(item[kPosElapsed]);
    }
    ev.issue_ms = dkm_seconds_to_ms(item[kPosTime]);
    ev.event_second = dkm_decimal(item[kPosTime]);
    ev.stamp_ns = dkm_seconds_to_ns(item[kPosTime]);
    ev.action = item[kPosAction][0];
    ev.rwbs0 = item[kPosRwbs][0];
    return dkm_blk_apply_event(records, dev_id, ev);
}

// A line whose fields broke a rule: counted by what it is; one whose only
// fault is a missing or unreadable elapsed time goes to the event step.
S32 convert_rejected(U32 records, dkm_item_t* item, line_cut* cut) {
    if (cut->failed < kPosAction) {
        dkm_account_line(DKM_LINE_MALFORMED);
        return DKM_TOKENIZE_NO_RECORD;
    }
    U32 minor = static_cast<U32>(dkm_decimal(item[kPosMinor]));
    S32 dev_id = dkm_dev_map_find(cut->major, minor);
    if (dev_id < 0) {
        (void)dkm_dev_map_note_missing(cut->major, minor);
        return DKM_TOKENIZE_NO_RECORD;
    }
    if (cut->failed == kPosElapsed) return convert_event(records, dev_id, item, false);
    if (cut->failed == kPosPlus && cut->field && (cut->field[0] == '(' || cut->field[0] == '[')) {
        // "C WS 0 (elapsed) [0]": a request without data, as a flush sends down
        dkm_blk_account_no_data(static_cast<U32>(dev_id), item[kPosAction][0],
                                static_cast<U64>(dkm_decimal(item[kPosSector])));
        return DKM_TOKENIZE_NO_RECORD;
    }
    if (cut->failed == kPosAction)
        account_other_action(static_cast<U32>(dev_id), item, cut);
    else if (cut->failed == kPosRwbs)
        account_unprofiled_request(static_cast<U32>(dev_id), item, cut);
    else
        dkm_account_line(DKM_LINE_MALFORMED);
    return DKM_TOKENIZE_NO_RECORD;
}

}  // namespace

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
    if (cut.failed < DKM_BLKTRACE_RULES) return convert_rejected(records, item, &cut);
    S32 dev_id = get_dev_id(&dkm_dev_map, cut.major, static_cast<U32>(dkm_decimal(item[kPosMinor])));
    if (dev_id == -1) return DKM_TOKENIZE_NO_RECORD;
    return convert_event(records, dev_id, item, true);
}
