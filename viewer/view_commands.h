// The three commands of zelvo-inspect, summary and report for one profile or
// a set; each returns the process exit status.
#ifndef VIEWER_VIEW_COMMANDS_H
#define VIEWER_VIEW_COMMANDS_H

#include <string>
#include <vector>

namespace inspect {

// Exit statuses: 0 success (check: a valid profile), 1 check found defects,
// 2 the file cannot be read or is no profile, or the command line is wrong,
// 3 check: a valid profile whose account records lost events (incomplete).
constexpr int kExitOk = 0;
constexpr int kExitDefects = 1;
constexpr int kExitUnusable = 2;
constexpr int kExitIncomplete = 3;

int run_check(const std::string& path);
int run_summary(const std::string& path, bool json);
int run_report(const std::string& path, const std::string& html_path);
// A set of profiles as one workload; `window_s`: the busiest window's length.
int run_fleet_summary(const std::vector<std::string>& paths, bool json, double window_s);
int run_fleet_report(const std::vector<std::string>& paths, const std::string& html_path, double window_s);

}  // namespace inspect

#endif
