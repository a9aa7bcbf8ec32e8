// Who a profile of a set belongs to and where its capture sits on the wall
// clock: the host's name (the folder a fleet run fetched it into, else the
// trace name) and the clock record written beside it at capture time.
#ifndef VIEWER_FLEET_HOST_H
#define VIEWER_FLEET_HOST_H

#include <optional>
#include <string>

namespace inspect {

// The clock record of a profile `<name>.dt` is the file `<name>.clock` beside
// it, one line:
//   offset_ms=<number>   the host clock minus the reference time, ms, as the
//                        host's time service reported it at capture time
//                        (positive: the host clock was ahead)
//   offset_ms=unknown    captured live, but no time service could be asked
// Only a live capture gets one. A profile without it (a converted trace,
// whose header time is the conversion time, or a profile copied by hand) is
// not alignable: the header does not tell the two modes apart.
struct clock_record {
    bool alignable = false;
    std::optional<double> offset_ms;
    std::string note;  // why the profile is not alignable, for people
};

// A file written beside a profile: `<name><ext>` for `<name>.dt` (or
// `<file><ext>` for any other name).
std::string beside_profile(const std::string& profile_path, const std::string& ext);
// `<name>.clock` for `<name>.dt` (or `<file>.clock` for any other name).
std::string clock_record_path(const std::string& profile_path);
// Parses the record's text; an unreadable record leaves the profile not alignable.
clock_record parse_clock_record(const std::string& text);
clock_record read_clock_record(const std::string& profile_path);

// The folder holding the profile when that is not the current folder, else
// the trace name from its header.
std::string host_name(const std::string& profile_path, const std::string& trace_name);

}  // namespace inspect

#endif
