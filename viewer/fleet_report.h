// The self-contained HTML report of a set of profiles read as one workload.
#ifndef VIEWER_FLEET_REPORT_H
#define VIEWER_FLEET_REPORT_H

#include <string>

#include "fleet_stats.h"

namespace inspect {

std::string fleet_report_html(const fleet_stats& fleet);

}  // namespace inspect

#endif
