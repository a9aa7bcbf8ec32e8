// The three commands of zelvo-inspect; each returns the process exit status.
#ifndef VIEWER_VIEW_COMMANDS_H
#define VIEWER_VIEW_COMMANDS_H

#include <string>

namespace inspect {

// Exit statuses: 0 success (check: a valid profile), 1 check found defects,
// 2 the file cannot be read or is no profile, or the command line is wrong.
constexpr int kExitOk = 0;
constexpr int kExitDefects = 1;
constexpr int kExitUnusable = 2;

int run_check(const std::string& path);
int run_summary(const std::string& path, bool json);
int run_report(const std::string& path, const std::string& html_path);

}  // namespace inspect

#endif
