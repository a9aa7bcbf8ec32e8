// Runs the commands of zelvo-inspect: the only unit that prints to the
// terminal (results on standard output, failures on standard error).
#include "inspect_commands.h"

#include <cstdio>

#include "profile_check.h"

namespace inspect {

int run_check(const std::string& path) {
    const check_result r = check_profile(path);
    if (r.status == kUnreadable) {
        std::fprintf(stderr, "zelvo-inspect: %s\n", r.message.c_str());
        return kExitUnusable;
    }
    if (r.status == kValid) {
        std::printf("%s\n", r.message.c_str());
        return kExitOk;
    }
    r.defects.print(stdout);
    return kExitDefects;
}

int run_summary(const std::string&, bool) {
    return kExitUnusable;
}

int run_report(const std::string&, const std::string&) {
    return kExitUnusable;
}

}  // namespace inspect
