// The summary of a profile as JSON (stable keys, listed in the README)
// and as readable text tables.
#ifndef VIEWER_SUMMARY_H
#define VIEWER_SUMMARY_H

#include <nlohmann/json.hpp>
#include <string>

#include "profile_stats.h"

namespace inspect {

// Megabytes as the profile counts them: 1,048,576 bytes.
constexpr double kMB = 1048576.0;
// Rows of the busiest-process tables.
constexpr size_t kTopProcesses = 5;

nlohmann::ordered_json summary_json(const profile_stats& stats);
// What the account beside a profile says of it; null when there is none.
nlohmann::ordered_json account_json(const profile_account& account);
// The line of a text summary that tells what the account says of the
// profile (`name`: whose), or "" when there is nothing to tell.
std::string account_line(const profile_account& account, const std::string& name);
std::string summary_text(const profile_stats& stats);

// "YYYY-MM-DD HH:MM:SS UTC" of seconds since the epoch.
std::string utc_text(int64_t seconds);

}  // namespace inspect

#endif
