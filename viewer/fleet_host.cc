// Names the host of a profile and reads its clock record.
#include "fleet_host.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace inspect {
namespace {

namespace fs = std::filesystem;

std::string trimmed(const std::string& text) {
    const size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

std::string beside_profile(const std::string& profile_path, const std::string& ext) {
    const std::string dt = ".dt";
    if (profile_path.size() > dt.size() &&
        profile_path.compare(profile_path.size() - dt.size(), dt.size(), dt) == 0)
        return profile_path.substr(0, profile_path.size() - dt.size()) + ext;
    return profile_path + ext;
}

std::string clock_record_path(const std::string& profile_path) {
    return beside_profile(profile_path, ".clock");
}

clock_record parse_clock_record(const std::string& text) {
    clock_record r;
    const std::string line = trimmed(text);
    const std::string key = "offset_ms=";
    // The trim above has taken the final newline off, so a newline still present means a second
    // line, and the record is refused. A line shorter than the key compares unequal, so empty text
    // ends here too.
    if (line.find('\n') != std::string::npos || line.compare(0, key.size(), key) != 0) {
        r.note = "clock record unreadable";
        return r;
    }
    const std::string value = trimmed(line.substr(key.size()));
    if (value == "unknown") {
        // The offset stays empty although the host is alignable; collect_fleet then counts it as
        // 0.
        r.alignable = true;
        return r;
    }
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an older value would
    // make a good number look bad.
    errno = 0;
    const double ms = std::strtod(value.c_str(), &end);
    // The end pointer must reach the end of the value, which refuses "12ms". An empty value passes
    // that test and needs its own, and isfinite refuses the "inf" and "nan" that strtod accepts.
    if (value.empty() || end != value.c_str() + value.size() || errno != 0 || !std::isfinite(ms)) {
        r.note = "clock record unreadable";
        return r;
    }
    r.alignable = true;
    r.offset_ms = ms;
    return r;
}

clock_record read_clock_record(const std::string& profile_path) {
    std::ifstream in(clock_record_path(profile_path), std::ios::binary);
    if (!in) {
        clock_record r;
        r.note = "no clock record (converted trace or copied by hand)";
        return r;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse_clock_record(text.str());
}

std::string host_name(const std::string& profile_path, const std::string& trace_name) {
    const fs::path parent = fs::path(profile_path).parent_path();
    std::error_code ec;
    const bool here = parent.empty() || fs::equivalent(parent, fs::current_path(ec), ec);
    if (here) return trace_name;
    // "results/web1/" and "results/web1" name the same folder.
    fs::path folder = parent;
    if (!folder.has_filename()) folder = folder.parent_path();
    // Resolving the path first gives "runs/web1/.." the name "runs". If that fails or leaves no
    // name, the folder's name as written is tried, and the trace name comes last.
    std::string name = fs::weakly_canonical(folder, ec).filename().string();
    if (ec || name.empty()) name = folder.filename().string();
    return name.empty() || name == "." || name == ".." ? trace_name : name;
}

}  // namespace inspect
