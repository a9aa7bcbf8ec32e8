// The self-contained HTML report of a profile.
#ifndef VIEWER_REPORT_HTML_H
#define VIEWER_REPORT_HTML_H

#include <string>

#include "profile_stats.h"
#include "time_profile.h"

namespace inspect {

std::string report_html(const profile_stats& stats, const time_profile& tp);

}  // namespace inspect

#endif
