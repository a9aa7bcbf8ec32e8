// The summary of a set of profiles read as one workload, as JSON (keys
// listed in the README) and as readable text tables.
#ifndef VIEWER_FLEET_SUMMARY_H
#define VIEWER_FLEET_SUMMARY_H

#include <nlohmann/json.hpp>
#include <string>

#include "fleet_stats.h"

namespace inspect {

nlohmann::ordered_json fleet_summary_json(const fleet_stats& fleet);
std::string fleet_summary_text(const fleet_stats& fleet);

// Wall clock of an axis cell's start, ms since the epoch.
int64_t cell_time_ms(const fleet_stats& fleet, size_t cell);
// "YYYY-MM-DD HH:MM:SS.mmm UTC" of ms since the epoch.
std::string utc_ms_text(int64_t ms);
// What the common axis can promise about how well the hosts line up.
std::string alignment_note(const fleet_stats& fleet);

}  // namespace inspect

#endif
