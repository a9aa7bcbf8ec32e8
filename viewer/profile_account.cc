// Reads the account written beside a profile.
#include "profile_account.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "fleet_host.h"
#include "text_table.h"

namespace inspect {
namespace {

using fields = std::map<std::string, std::string>;

// "key=value" lines; comments and blank lines skipped. False at a line of
// neither kind.
bool split_lines(const std::string& text, fields* out) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // An account with CRLF line ends still parses: without this, "complete=yes\r" would yield
        // "yes\r" and match neither "yes" nor "no".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        // The split is at the first '=', so a value may itself contain '='. An empty value is
        // accepted, an empty key is not, and a repeated key keeps its last value.
        if (eq == std::string::npos || eq == 0) return false;
        (*out)[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return true;
}

// The first character must be a digit because strtoull would skip blanks and take a sign, turning
// "-1" into 18446744073709551615. Overflow shows only in errno, hence the reset before the call.
// *value may be overwritten even when the result is false.
bool number(const fields& f, const std::string& key, uint64_t* value) {
    const auto it = f.find(key);
    if (it == f.end() || it->second.empty() || it->second[0] < '0' || it->second[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    *value = std::strtoull(it->second.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

// A fraction from 0 to 1, not a percentage: "0.081" passes, "8.1" fails.
bool share(const fields& f, const std::string& key, double* value) {
    const auto it = f.find(key);
    if (it == f.end() || it->second.empty()) return false;
    char* end = nullptr;
    *value = std::strtod(it->second.c_str(), &end);
    return *end == '\0' && std::isfinite(*value) && *value >= 0.0 && *value <= 1.0;
}

// A missing key and an empty value look the same to the caller.
std::string text(const fields& f, const std::string& key) {
    const auto it = f.find(key);
    return it == f.end() ? "" : it->second;
}

profile_account unreadable(const std::string& why) {
    profile_account a;
    a.found = profile_account::kUnreadable;
    a.note = why;
    return a;
}

}  // namespace

std::string profile_account::loss_text() const {
    return fmt_int(events_lost) + " trace events lost (" + fmt_percent(io_missing_share) +
           " of the I/O estimated missing) by the " + (source.empty() ? "unknown" : source) + " capture";
}

// An absent account gives an empty notice, although read_account leaves a note in it.
account_notice notice_of(const profile_account& a) {
    if (a.incomplete()) return {"Incomplete", a.loss_text() + "; counts and rates are low by that"};
    if (a.found == profile_account::kUnreadable || a.found == profile_account::kOtherProfile)
        return {"Account", a.path + ": " + a.note};
    return {};
}

std::string account_path(const std::string& profile_path) {
    return beside_profile(profile_path, ".account");
}

profile_account parse_account(const std::string& account_text, const std::string& trace_name,
                              int64_t start_time, uint64_t records) {
    fields f;
    if (!split_lines(account_text, &f) || text(f, "format") != "1") return unreadable("account unreadable");
    uint64_t start = 0;
    profile_account a;
    const std::string complete = text(f, "complete");
    if (!number(f, "records", &a.records) || !number(f, "start_time", &start) ||
        !number(f, "events_lost", &a.events_lost) || !share(f, "io_missing_share", &a.io_missing_share) ||
        (complete != "yes" && complete != "no"))
        return unreadable("account unreadable");
    // Name, start time and record count must all match, so an account left over from another
    // profile is not applied to this one.
    if (text(f, "profile") != trace_name || static_cast<int64_t>(start) != start_time ||
        a.records != records) {
        // a.records keeps the other profile's count here; incomplete() stays false because found
        // is not kRead.
        a.found = profile_account::kOtherProfile;
        a.note = "the account beside it is of another profile (" + text(f, "profile") + ", " +
                 fmt_int(a.records) + " records)";
        return a;
    }
    a.found = profile_account::kRead;
    a.complete = complete == "yes";
    a.source = text(f, "source");
    a.kernel = text(f, "kernel");
    (void)number(f, "requests_forgotten", &a.requests_forgotten);
    (void)number(f, "completions_not_profiled", &a.completions_not_profiled);
    // The last two counters are optional: for a missing key number() returns before writing, so
    // they stay 0.
    return a;
}

profile_account read_account(const std::string& profile_path, const std::string& trace_name,
                             int64_t start_time, uint64_t records) {
    const std::string path = account_path(profile_path);
    std::ifstream in(path, std::ios::binary);
    profile_account a;
    if (!in) {
        a.note = "no account (written by an earlier version, or not copied with the profile)";
    } else {
        std::ostringstream body;
        // An empty file leaves body empty, which parse_account reports as unreadable, not as
        // absent.
        body << in.rdbuf();
        a = parse_account(body.str(), trace_name, start_time, records);
    }
    // Set last, since the assignment from parse_account replaces the whole struct and its path is
    // empty.
    a.path = path;
    return a;
}

}  // namespace inspect
