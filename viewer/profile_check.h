// Validation of a profile against every rule the profile writer follows:
// line fields and types, region offsets and padding, record fields, the
// latency section's size, and the totals recomputed from the record lines.
#ifndef VIEWER_PROFILE_CHECK_H
#define VIEWER_PROFILE_CHECK_H

#include <cstdint>
#include <string>

#include "defects.h"

namespace inspect {

enum check_status { kValid = 0, kDefects = 1, kUnreadable = 2 };

struct check_result {
    check_status status = kUnreadable;
    std::string message;  // the verdict line: "valid profile: ..." or why the file is no profile
    defect_list defects;
    bool truncated = false;
    uint64_t devices = 0;
    uint64_t records = 0;
    uint64_t latency_lines = 0;
};

check_result check_profile(const std::string& path);

}  // namespace inspect

#endif
