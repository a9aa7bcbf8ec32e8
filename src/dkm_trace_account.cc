// The account of a conversion: counts every trace line by its outcome, logs
// the counts at the end and tells the operator about the lines whose absence
// changes what the profile means. Fixed tables, nothing allocated per line.
#include "dkm_trace_account.h"

#include <cstring>

#include "dkm_conversion_log.h"
#include "dkm_profiler_converter.h"
#include "dkm_request_table.h"
#include "dkm_rwbs.h"

namespace {

// Used by warn_unmapped and add_unmapped_devices. Further devices are shown as ", ...", so six
// recorded devices give four names and the dots.
#define DKM_WARN_DEVICES 4  // unlisted devices named in the warning

using rwbs_row = dkm_account_rwbs_row;
using device_row = dkm_account_device_row;

// The account of a caller that installed none (a tool, a benchmark); a
// conversion run replaces it with its own.
dkm_trace_account_state process_account;
// The counting, logging and warning functions reach the account through this pointer, so
// dkm_account_use switches them all at once. It is dereferenced unchecked and must never be null.
dkm_trace_account_state* in_use = &process_account;

// What dkm_account_save keeps: the counts, and the request table's count of
// evictions, which the account logs.
struct saved_account {
    // Copied whole. Device names, lost events, capture faults and the account file error lie
    // outside the counts, so a save and restore leaves them alone.
    dkm_account_counts counts;
    U64 evictions;
};

// Blocks are 512-byte sectors and a megabyte is 1024 * 1024 bytes: 2048 blocks give 1.0. The
// conversion to double comes first, so a large count cannot overflow in the multiplication.
double megabytes(U64 blocks) {
    return static_cast<double>(blocks) * 512.0 / (1024.0 * 1024.0);
}

// Finds or creates the row of a text and never returns null. Rows are handed out in order of first
// appearance; once all DKM_ACCOUNT_RWBS are taken, new texts share rwbs_other while known ones
// still find their own row.
rwbs_row* rwbs_row_for(const char* rwbs) {
    dkm_account_counts& account = in_use->counts;
    for (U32 i = 0; i < account.rwbs_used; ++i)
        if (std::strncmp(account.rwbs[i].text, rwbs, DKM_RWBS_MAX) == 0) return &account.rwbs[i];
    if (account.rwbs_used == DKM_ACCOUNT_RWBS) return &account.rwbs_other;
    rwbs_row* row = &account.rwbs[account.rwbs_used++];
    // Copy and comparison use the same limit, so an overlong text finds its cut row again; texts
    // that agree in their first DKM_RWBS_MAX characters share one row.
    std::strncpy(row->text, rwbs, DKM_RWBS_MAX);
    return row;
}

// Adds the overflow counter to the rows, so lines of devices that found no free row are included.
U64 unmapped_lines() {
    const dkm_account_counts& account = in_use->counts;
    U64 sum = account.unmapped_other;
    for (U32 i = 0; i < account.unmapped_used; ++i) sum += account.unmapped[i].lines;
    return sum;
}

// "8,16" for Linux, "Disk3" for Windows.
void device_text(const device_row& d, char* text, size_t size) {
    // The format follows the system given to dkm_account_reset. The callers' 32 bytes are enough:
    // two ten-digit numbers, a comma and the terminator take 22.
    const dkm_account_counts& account = in_use->counts;
    if (account.os == DKM_LINUX)
        std::snprintf(text, size, "%u,%u", d.major, d.minor);
    else
        std::snprintf(text, size, "Disk%u", d.major);
}

// One row of the table that dkm_account_log walks to log the simple counts.
struct class_text {
    dkm_line_class_t cls;
    const char* text;  // what the lines were, after their count; nullptr: logged on lines of their own
};

// Columns: class, log line. One row per class, in the order of the classes;
// the records, the RWBS texts, the devices and the summary have lines of
// their own.
constexpr class_text class_texts[] = {
    {DKM_LINE_RECORD, nullptr},
    {DKM_LINE_LATENCY, "insert and issue lines timed the host side"},
    {DKM_LINE_ISSUE_FROM_GET, "issue lines without insert, host side timed from the get-request"},
    {DKM_LINE_ISSUE_UNTIMED, "issue lines without insert or get-request, host side not measured"},
    {DKM_LINE_GET, "get-request lines"},
    {DKM_LINE_OTHER_EVENT, "other event lines (queue, merge, plug, remap, unprofiled requests)"},
    {DKM_LINE_RWBS_SKIPPED, nullptr},
    {DKM_LINE_UNMAPPED, nullptr},
    {DKM_LINE_NEGATIVE_ISSUE, "lines with a negative issue time"},
    {DKM_LINE_NO_ELAPSED, "completions without an elapsed time"},
    {DKM_LINE_NO_DATA, "insert, issue and completion lines of requests without data (flushes)"},
    {DKM_LINE_ZERO_SIZE, "disk events of 0 bytes"},
    {DKM_LINE_MALFORMED, "malformed lines"},
    {DKM_LINE_SUMMARY, nullptr},
};
// The array takes its length from its rows, so a class added to the enum without a row here stops
// the build.
static_assert(sizeof class_texts / sizeof class_texts[0] == DKM_LINE_CLASSES, "one row per line class");

// Evaluated at compile time. Together with the row count this proves that each class has exactly
// one row, with none doubled or left out.
constexpr bool class_texts_in_class_order() {
    for (size_t i = 0; i < sizeof class_texts / sizeof class_texts[0]; ++i)
        if (class_texts[i].cls != static_cast<dkm_line_class_t>(i)) return false;
    return true;
}
static_assert(class_texts_in_class_order(), "row i is class i");

// Sums the lines that were given a class. Unread lines after the summary are not in it, and
// neither are the completion and issue counters, which count lines that also have a class.
U64 total_lines() {
    const dkm_account_counts& account = in_use->counts;
    U64 sum = 0;
    for (U64 n : account.lines) sum += n;
    return sum;
}

// Logs the counts kept per device and per RWBS text, which class_texts marks with nullptr. Rows
// without a count produce no line.
void log_rows() {
    const dkm_account_counts& account = in_use->counts;
    for (U32 i = 0; i < account.devices; ++i)
        if (account.records[i])
            DKM_TRACE(KSQ_LOG_PROGRESS, "Account: %llu I/O records of %s\n",
                      static_cast<unsigned long long>(account.records[i]), in_use->names[i]);
    for (U32 i = 0; i < account.rwbs_used; ++i)
        DKM_TRACE(KSQ_LOG_PROGRESS, "Account: %llu completions not profiled for RWBS %s, %.1f MB\n",
                  static_cast<unsigned long long>(account.rwbs[i].count), account.rwbs[i].text,
                  megabytes(account.rwbs[i].blocks));
    // This row mixes several texts and has none of its own to print, hence the separate message.
    if (account.rwbs_other.count)
        DKM_TRACE(KSQ_LOG_PROGRESS, "Account: %llu completions not profiled for other RWBS texts, %.1f MB\n",
                  static_cast<unsigned long long>(account.rwbs_other.count),
                  megabytes(account.rwbs_other.blocks));
    char dev[32];
    for (U32 i = 0; i < account.unmapped_used; ++i) {
        device_text(account.unmapped[i], dev, sizeof dev);
        DKM_TRACE(KSQ_LOG_PROGRESS, "Account: %llu lines of device %s outside the device list\n",
                  static_cast<unsigned long long>(account.unmapped[i].lines), dev);
    }
    if (account.unmapped_other)
        DKM_TRACE(KSQ_LOG_PROGRESS, "Account: %llu lines of further devices outside the device list\n",
                  static_cast<unsigned long long>(account.unmapped_other));
}

// A zero count or an empty string means that the fault did not occur and logs nothing. Forgotten
// and untracked requests are reported only here; warn_capture_faults does not print them.
void log_capture_faults() {
    const dkm_capture_account_t& f = in_use->capture_faults;
    if (f.lost)
        DKM_TRACE(KSQ_LOG_PROGRESS,
                  "Account: %llu trace records missing from the capture files (sequence gaps)\n",
                  static_cast<unsigned long long>(f.lost));
    if (f.damaged_files)
        DKM_TRACE(KSQ_LOG_PROGRESS, "Account: %llu capture files end at a damaged or truncated record\n",
                  static_cast<unsigned long long>(f.damaged_files));
    if (f.wrong_cpu)
        DKM_TRACE(KSQ_LOG_PROGRESS,
                  "Account: %llu capture records name another CPU than their file (%s), read as that CPU's\n",
                  static_cast<unsigned long long>(f.wrong_cpu), f.wrong_cpu_example);
    if (f.missing_files[0])
        DKM_TRACE(KSQ_LOG_PROGRESS, "Account: capture files missing below the highest CPU present: %s\n",
                  f.missing_files);
    if (f.devices_without_files[0])
        DKM_TRACE(KSQ_LOG_PROGRESS, "Account: listed devices without capture files: %s\n",
                  f.devices_without_files);
    if (f.forgotten)
        DKM_TRACE(KSQ_LOG_PROGRESS,
                  "Account: %llu requests in flight forgotten where events were lost (their completions are "
                  "not paired with an issue from before the loss)\n",
                  static_cast<unsigned long long>(f.forgotten));
    if (f.untracked)
        DKM_TRACE(KSQ_LOG_PROGRESS,
                  "Account: %llu requests dropped from the full tracking table of the capture\n",
                  static_cast<unsigned long long>(f.untracked));
}

void warn_capture_faults(FILE* out) {
    const dkm_capture_account_t& f = in_use->capture_faults;
    // Divided by only when f.lost is nonzero, so the divisor is not zero. With 50 lost and 950
    // read, the warning says 50 of 1000, 5.0%.
    const U64 expected = f.lost + f.records;  // the records the files should hold
    if (f.lost)
        std::fprintf(
            out,
            "Warning: %llu of %llu trace records (%.1f%%) are missing from the capture files (gaps in "
            "their sequence numbers); I/O is missing from the profile\n",
            static_cast<unsigned long long>(f.lost), static_cast<unsigned long long>(expected),
            100.0 * static_cast<double>(f.lost) / static_cast<double>(expected));
    if (f.damaged_files)
        std::fprintf(out,
                     "Warning: %llu capture files end at a damaged or truncated record; nothing after it is "
                     "converted\n",
                     static_cast<unsigned long long>(f.damaged_files));
    if (f.missing_files[0])
        std::fprintf(out,
                     "Warning: capture files missing below the highest CPU number present (their records, if "
                     "any, are not in the profile): %s\n",
                     f.missing_files);
    // Without any capture file there are no "other devices" for the profile to hold. That case is
    // left to explain, which names the same devices and folder as the reason.
    if (f.devices_without_files[0] && f.files)
        std::fprintf(out, "Warning: no capture file of %s in %s; the profile holds the other devices only\n",
                     f.devices_without_files, f.folder);
    if (f.wrong_cpu)
        std::fprintf(out,
                     "Warning: %llu capture records name another CPU than their file (%s); each is read as a "
                     "record of the CPU it names\n",
                     static_cast<unsigned long long>(f.wrong_cpu), f.wrong_cpu_example);
}

// Events the kernel could not record, and their share of all the capture's
// events where the events read are known.
void warn_lost_events(FILE* out) {
    // The caller has checked that lost is nonzero. Lost events are not among the records read, so
    // the whole is their sum: 25 lost and 75 read make 25.0%.
    const U64 lost = in_use->lost_events, read = in_use->capture_faults.records;
    std::fprintf(out, "Warning: the capture lost %llu trace events (kernel trace buffers full",
                 static_cast<unsigned long long>(lost));
    // With no records known the share would come out as 100%, so it is left out and the
    // parenthesis closes after the cause.
    if (read)
        std::fprintf(out, "; %.1f%% of the events",
                     100.0 * static_cast<double>(lost) / static_cast<double>(lost + read));
    std::fprintf(out, "); I/O is missing from the profile\n");
}

// Sums all rows for the total, then names only the most frequent texts. The shared overflow row
// counts in the total but is not ranked, since it stands for no single text.
void warn_rwbs(FILE* out) {
    const dkm_account_counts& account = in_use->counts;
    U64 count = account.rwbs_other.count, blocks = account.rwbs_other.blocks;
    for (U32 i = 0; i < account.rwbs_used; ++i) {
        count += account.rwbs[i].count;
        blocks += account.rwbs[i].blocks;
    }
    if (count == 0) return;
    // The three texts with the most completions, largest first.
    const rwbs_row* top[3] = {nullptr, nullptr, nullptr};
    // Insertion into a three-place ranking: each row takes the first place whose holder has fewer
    // completions. Counts of 5, 9 and 9 end as 9, 9, 5.
    for (U32 i = 0; i < account.rwbs_used; ++i) {
        const rwbs_row* row = &account.rwbs[i];
        for (int t = 0; t < 3; ++t) {
            // The >= lets the earlier row keep its place on a tie, so equal counts appear in order
            // of first appearance.
            if (top[t] && top[t]->count >= row->count) continue;
            // Shifts from the end, so no place is overwritten before it has been copied; the
            // former third drops out.
            for (int m = 2; m > t; --m) top[m] = top[m - 1];
            top[t] = row;
            break;
        }
    }
    // Completions are counted by a separate call, dkm_account_completion, so the divisor can be
    // zero even when skipped lines exist; the share is then given as 100%.
    double share = account.completions
                       ? 100.0 * static_cast<double>(count) / static_cast<double>(account.completions)
                       : 100.0;
    std::fprintf(out,
                 "Warning: %llu of %llu completions (%.1f%%, %.1f MB) not profiled for their request type:",
                 static_cast<unsigned long long>(count), static_cast<unsigned long long>(account.completions),
                 share, megabytes(blocks));
    // The ranking fills from the front without gaps, so the first null ends the list.
    for (int t = 0; t < 3 && top[t]; ++t)
        std::fprintf(out, "%s %s %llu", t ? "," : "", top[t]->text,
                     static_cast<unsigned long long>(top[t]->count));
    std::fprintf(out, "\n");
}

// The total covers all unlisted devices, but the names are the first ones met in the trace, not
// those with the most lines.
void warn_unmapped(FILE* out) {
    const dkm_account_counts& account = in_use->counts;
    U64 lines = unmapped_lines();
    if (lines == 0) return;
    std::fprintf(out, "Warning: %llu trace lines of devices outside the device list skipped:",
                 static_cast<unsigned long long>(lines));
    char dev[32];
    for (U32 i = 0; i < account.unmapped_used && i < DKM_WARN_DEVICES; ++i) {
        device_text(account.unmapped[i], dev, sizeof dev);
        std::fprintf(out, "%s %s (%llu)", i ? "," : "", dev,
                     static_cast<unsigned long long>(account.unmapped[i].lines));
    }
    if (account.unmapped_used > DKM_WARN_DEVICES || account.unmapped_other) std::fprintf(out, ", ...");
    std::fprintf(out, "\n");
}

// ---- Why nothing was profiled ----------------------------------------------

// What an operator calls the requests of an RWBS text, or null.
const char* rwbs_words(const char* rwbs) {
    // The order of the tests decides texts with several letters: "RAM" is read-ahead, not
    // metadata. F, D and N count only in first place, so "FN" is flushes while "WFS" gets no words
    // and returns null.
    if (std::strchr(rwbs, 'A')) return "read-ahead";
    if (rwbs[0] == 'F') return "flushes";
    if (rwbs[0] == 'D') return "discards";
    if (std::strchr(rwbs, 'M')) return "metadata requests";
    if (rwbs[0] == 'N') return "requests without data";
    return nullptr;
}

// "RA 900, FN 63": the texts of the completions not profiled.
void add_rwbs_rows(FILE* out) {
    const dkm_account_counts& account = in_use->counts;
    for (U32 i = 0; i < account.rwbs_used; ++i)
        std::fprintf(out, "%s%s %llu", i ? ", " : "", account.rwbs[i].text,
                     static_cast<unsigned long long>(account.rwbs[i].count));
    // The overflow row is used only once the table is full, so a row has been printed before this
    // and the leading comma fits.
    if (account.rwbs_other.count)
        std::fprintf(out, ", other %llu", static_cast<unsigned long long>(account.rwbs_other.count));
}

// Writes part of a sentence without a line end. With all set and only RA seen: "all 900
// completions are read-ahead (RA), which is not profiled".
void add_unprofiled(FILE* out, bool all) {
    const dkm_account_counts& account = in_use->counts;
    const U64 skipped = account.lines[DKM_LINE_RWBS_SKIPPED];
    // Plain words are used only when a single text accounts for every skipped completion. Several
    // texts, or one that rwbs_words does not know, are listed with their counts instead.
    const char* words =
        account.rwbs_used == 1 && !account.rwbs_other.count ? rwbs_words(account.rwbs[0].text) : nullptr;
    std::fprintf(out, "%s%llu completions are ", all ? "all " : "", static_cast<unsigned long long>(skipped));
    if (words) {
        std::fprintf(out, "%s (%s), which %s not profiled", words, account.rwbs[0].text, all ? "is" : "are");
        return;
    }
    std::fprintf(out, "of request types that are not profiled (");
    add_rwbs_rows(out);
    std::fprintf(out, ")");
}

// The completions of the listed devices that gave no record, by cause.
void add_completion_causes(FILE* out) {
    const dkm_account_counts& account = in_use->counts;
    const U64 skipped = account.lines[DKM_LINE_RWBS_SKIPPED];
    const U64 untimed = account.lines[DKM_LINE_NO_ELAPSED];
    const U64 negative = account.lines[DKM_LINE_NEGATIVE_ISSUE];
    // Stays empty until a cause has been written, so "; " stands only between causes, whichever of
    // them apply.
    const char* sep = "";
    if (skipped) {
        add_unprofiled(out, skipped == account.completions);
        sep = "; ";
    }
    if (untimed) {
        // Completions are the only events in the trace when there is no issue, get-request, other
        // event or timed insert or issue line. If just the issue lines are absent, the weaker
        // remark below is printed; if some exist, none is.
        const bool only = account.issues == 0 && account.lines[DKM_LINE_GET] == 0 &&
                          account.lines[DKM_LINE_OTHER_EVENT] == 0 && account.lines[DKM_LINE_LATENCY] == 0;
        std::fprintf(out, "%s%llu completions have no issue line to time them%s", sep,
                     static_cast<unsigned long long>(untimed),
                     only                  ? " (the trace holds completions only)"
                     : account.issues == 0 ? " (the trace holds no issue line)"
                                           : "");
        sep = "; ";
    }
    if (negative)
        std::fprintf(out, "%s%llu completions have an issue time before the start of the trace", sep,
                     static_cast<unsigned long long>(negative));
}

// "8,16" or "8,16, 8,32, ...": the unlisted devices the trace holds.
void add_unmapped_devices(FILE* out) {
    const dkm_account_counts& account = in_use->counts;
    char dev[32];
    for (U32 i = 0; i < account.unmapped_used && i < DKM_WARN_DEVICES; ++i) {
        device_text(account.unmapped[i], dev, sizeof dev);
        std::fprintf(out, "%s%s", i ? ", " : "", dev);
    }
    if (account.unmapped_used > DKM_WARN_DEVICES || account.unmapped_other) std::fprintf(out, ", ...");
}

// Tests the causes from the broadest to the narrowest and stops at the first that holds. Later
// branches rely on the earlier ones having returned, so their order matters.
void explain(FILE* out) {
    const dkm_account_counts& account = in_use->counts;
    const dkm_capture_account_t& f = in_use->capture_faults;
    // A folder name is present only when the account was given capture files; it selects the
    // wording for files instead of text.
    const bool files = f.folder[0] != '\0';
    const U64 total = total_lines();
    if (files && f.files == 0) {
        std::fprintf(out, "no capture file of the listed devices (%s) in %s", f.devices_without_files,
                     f.folder);
        return;
    }
    if (total == 0) {
        std::fprintf(out, f.live  ? "the capture recorded no event of the listed devices"
                          : files ? "the capture files hold no event"
                                  : "the trace holds no line");
        return;
    }
    const U64 unmapped = unmapped_lines();
    // Lines that belong to no device, listed or not.
    const U64 foreign = account.lines[DKM_LINE_MALFORMED] + account.lines[DKM_LINE_SUMMARY];
    // True when nothing is left for the listed devices: of 10 lines, 7 unmapped, 2 malformed and 1
    // summary reach the total. Past this return the remainder is positive.
    if (unmapped + foreign >= total) {
        if (unmapped) {
            std::fprintf(out, "no line of the listed devices (the trace holds ");
            add_unmapped_devices(out);
            std::fprintf(out, " only)");
        } else {
            std::fprintf(out, "none of the %llu lines read is an event line of %s",
                         static_cast<unsigned long long>(total),
                         account.os == DKM_LINUX ? "blkparse text" : "the xperf text");
        }
        return;
    }
    // Completions and RWBS texts are judged for Linux only, so a Windows trace must be explained
    // before they are looked at.
    if (account.os != DKM_LINUX) {
        std::fprintf(out, account.lines[DKM_LINE_ZERO_SIZE]
                              ? "the disk events of the listed disks are of 0 bytes"
                              : "the trace holds no disk read or write of the listed disks");
        return;
    }
    if (account.completions == 0) {
        // Cannot wrap below zero, because the test above returned when the two sums reached the
        // total. 12 lines with 3 unmapped and 1 malformed give 8.
        std::fprintf(out, "the trace holds no completion of the listed devices (%llu event lines of them)",
                     static_cast<unsigned long long>(total - unmapped - foreign));
        return;
    }
    add_completion_causes(out);
}

}  // namespace

// Stores the pointer without copying, so the state must outlive its use here. The former one is
// returned so that the caller can put it back.
dkm_trace_account_state* dkm_account_use(dkm_trace_account_state* state) {
    dkm_trace_account_state* before = in_use;
    in_use = state;
    return before;
}

// Starts a new account. It also clears the capture faults and the account file error, so
// dkm_account_capture has to be called after it, while dkm_account_set_lost_events may come
// before.
void dkm_account_reset(DKM_OS_TYPE_T os, char** dev_list, U32 devices) {
    // The lost events belong to the capture before the conversion: kept.
    const U64 lost_events = in_use->lost_events;
    *in_use = dkm_trace_account_state{};
    in_use->lost_events = lost_events;
    dkm_account_counts& account = in_use->counts;
    account.os = os;
    // The device count bounds the loops over records and names, so it is held to the size the
    // tables are made for.
    account.devices = devices < DKM_MAX_DEVICES ? devices : DKM_MAX_DEVICES;
    // A null list or a null entry leaves the name empty. Longer names are cut to DKM_DEV_NAME_SIZE
    // - 1 characters.
    for (U32 i = 0; dev_list && i < account.devices; ++i)
        if (dev_list[i]) std::strncpy(in_use->names[i], dev_list[i], DKM_DEV_NAME_SIZE - 1);
}

// The saved layout is private to this file. A caller provides a buffer of at least this size,
// aligned for the 64-bit counters in it.
size_t dkm_account_saved_size() {
    return sizeof(saved_account);
}

// Takes the evictions from the request table in use at this moment, not from the account.
void dkm_account_save(void* to) {
    saved_account* s = static_cast<saved_account*>(to);
    s->counts = in_use->counts;
    s->evictions = dkm_request_evictions();
}

// Writes the evictions into the request table in use now. dkm_request_table_init clears that
// count, so a restore has to come after it. Everything counted since the save is discarded.
void dkm_account_restore(const void* from) {
    const saved_account* s = static_cast<const saved_account*>(from);
    in_use->counts = s->counts;
    dkm_request_set_evictions(s->evictions);
}

// The class is used as an index unchecked. Records, skipped RWBS texts and unmapped devices have
// functions that count the line themselves; calling this for the same line as well would count it
// twice.
void dkm_account_line(dkm_line_class_t cls) {
    ++in_use->counts.lines[cls];
}

U64 dkm_account_lines(dkm_line_class_t cls) {
    return in_use->counts.lines[cls];
}

void dkm_account_record(U32 dev_id) {
    dkm_account_counts& account = in_use->counts;
    ++account.lines[DKM_LINE_RECORD];
    // An id beyond the table still counts as a record line above; only the count per device leaves
    // it out.
    if (dev_id < DKM_MAX_DEVICES) ++account.records[dev_id];
}

// Does not count a line: the line's outcome is counted separately. The sum is the base for the
// share of unprofiled completions and for the choice of reason in explain.
void dkm_account_completion() {
    ++in_use->counts.completions;
}

// Also separate from the line classes. add_completion_causes uses it to tell a trace without issue
// lines from one where only some are absent.
void dkm_account_issue() {
    ++in_use->counts.issues;
}

void dkm_account_rwbs_skipped(const char* rwbs, U64 blocks) {
    dkm_account_counts& account = in_use->counts;
    ++account.lines[DKM_LINE_RWBS_SKIPPED];
    rwbs_row* row = rwbs_row_for(rwbs);
    row->count += 1;
    row->blocks += blocks;
}

// Returns true only when the device gets a new row, so a caller can report each device once.
// Repeated devices, and new ones met when the table is full, return false. Both numbers form the
// key, also for Windows, where only major is shown.
bool dkm_account_unmapped(U32 major, U32 minor) {
    dkm_account_counts& account = in_use->counts;
    ++account.lines[DKM_LINE_UNMAPPED];
    for (U32 i = 0; i < account.unmapped_used; ++i) {
        if (account.unmapped[i].major == major && account.unmapped[i].minor == minor) {
            ++account.unmapped[i].lines;
            return false;
        }
    }
    if (account.unmapped_used == DKM_ACCOUNT_UNMAPPED) {
        ++account.unmapped_other;
        return false;
    }
    // The new row starts at 1, which counts the present line.
    account.unmapped[account.unmapped_used++] = device_row{major, minor, 1};
    return true;
}

// These lines have no class. They are added to the total that dkm_account_log reports but do not
// make dkm_account_has_lines true.
void dkm_account_unread_lines(U64 lines) {
    in_use->counts.unread += lines;
}

// Replaces all earlier capture faults with a copy; nothing is added up over several calls.
void dkm_account_capture(const dkm_capture_account_t& capture) {
    in_use->capture_faults = capture;
}

void dkm_account_set_lost_events(U64 events) {
    in_use->lost_events = events;
}

// Refers to the live account, so later counting shows through it. After dkm_account_use it still
// refers to the former state.
const dkm_trace_account_state& dkm_account_current() {
    return *in_use;
}

// The error is an errno value, later turned into text by strerror. Zero clears both the error and
// the path, so a later success withdraws the warning.
void dkm_account_file_failed(int error, const char* path) {
    in_use->account_file_error = error;
    std::snprintf(in_use->account_file, sizeof in_use->account_file, "%s", error ? path : "");
}

bool dkm_account_has_lines() {
    return total_lines() != 0;
}

void dkm_account_log() {
    const dkm_account_counts& account = in_use->counts;
    // Classified and unread lines together: 900 lines up to the summary and 100 after it are
    // logged as 1000 read.
    DKM_TRACE(KSQ_LOG_PROGRESS, "Account: %llu trace lines read\n",
              static_cast<unsigned long long>(total_lines() + account.unread));
    log_rows();
    // Rows with nullptr are skipped because log_rows or the summary message below covers them.
    for (const class_text& c : class_texts)
        if (c.text && account.lines[c.cls])
            DKM_TRACE(KSQ_LOG_PROGRESS, "Account: %llu %s\n",
                      static_cast<unsigned long long>(account.lines[c.cls]), c.text);
    if (account.lines[DKM_LINE_SUMMARY])
        DKM_TRACE(KSQ_LOG_PROGRESS, "Account: per-CPU summary reached, %llu lines after it not converted\n",
                  static_cast<unsigned long long>(account.unread));
    if (dkm_request_evictions())
        DKM_TRACE(KSQ_LOG_PROGRESS, "Account: %llu requests in flight dropped from the full request table\n",
                  static_cast<unsigned long long>(dkm_request_evictions()));
    if (in_use->lost_events)
        DKM_TRACE(KSQ_LOG_PROGRESS, "Account: %llu events lost by the capture\n",
                  static_cast<unsigned long long>(in_use->lost_events));
    log_capture_faults();
}

// Only prints and leaves the counts as they are. Each condition that did not occur stays silent,
// so a complete trace can give no output at all.
void dkm_account_print_warnings(FILE* out) {
    const dkm_account_counts& account = in_use->counts;
    warn_rwbs(out);
    if (in_use->lost_events) warn_lost_events(out);
    warn_capture_faults(out);
    U64 untimed = account.lines[DKM_LINE_ISSUE_UNTIMED];
    if (untimed)
        std::fprintf(out,
                     "Warning: host-side latency not measured for %llu requests (no insert or get-request "
                     "line)\n",
                     static_cast<unsigned long long>(untimed));
    warn_unmapped(out);
    if (in_use->account_file_error)
        std::fprintf(out, "Warning: the account file %s cannot be written (%s); the profile is complete\n",
                     in_use->account_file, std::strerror(in_use->account_file_error));
}

// Puts the reason into one line: explain writes neither an opening nor a line end, and its helpers
// add their parts to the same sentence.
void dkm_account_print_reason(FILE* out) {
    std::fprintf(out, "No I/O could be profiled: ");
    explain(out);
    std::fprintf(out, "\n");
}
