// The account the profiler writes beside a profile ("<name>.dt" gets
// "<name>.account", one "key=value" per line): what the capture or the
// conversion left out. A profile whose account records lost events is
// incomplete: its counts and rates are low, and it says by how much.
#ifndef VIEWER_PROFILE_ACCOUNT_H
#define VIEWER_PROFILE_ACCOUNT_H

#include <cstdint>
#include <string>

namespace inspect {

struct profile_account {
    enum state { kAbsent, kUnreadable, kOtherProfile, kRead };
    state found = kAbsent;
    std::string path;
    std::string note;  // why the account is not read, for people
    bool complete = true;
    std::string source;
    std::string kernel;
    uint64_t records = 0;
    uint64_t events_lost = 0;
    double io_missing_share = 0.0;
    uint64_t requests_forgotten = 0;
    uint64_t completions_not_profiled = 0;

    // Read and recording a loss.
    bool incomplete() const { return found == kRead && !complete; }
    // "12,345 events lost (8.1 % of the I/O estimated missing) by the tracefs capture"
    std::string loss_text() const;
};

// What a reader of the profile is told of its account: a label
// ("Incomplete", "Account") and a text; both empty when there is nothing to
// tell (a complete profile, or one without an account).
struct account_notice {
    std::string label, text;
};
account_notice notice_of(const profile_account& account);

// `<name>.account` for `<name>.dt` (or `<file>.account`).
std::string account_path(const std::string& profile_path);
// Parses an account's text; `trace_name`, `start_time` and `records` are the
// profile's own (its header), which the account must name to be its.
profile_account parse_account(const std::string& text, const std::string& trace_name, int64_t start_time,
                              uint64_t records);
profile_account read_account(const std::string& profile_path, const std::string& trace_name,
                             int64_t start_time, uint64_t records);

}  // namespace inspect

#endif
