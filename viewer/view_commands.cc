// Runs the commands of zelvo-inspect: the only unit that prints to the
// terminal (results on standard output, failures on standard error).
#include "view_commands.h"

#include <cstdio>

#include "fleet_report.h"
#include "fleet_summary.h"
#include "profile_account.h"
#include "profile_check.h"
#include "profile_source.h"
#include "profile_stats.h"
#include "report_html.h"
#include "summary.h"

namespace inspect {

namespace {

// A valid profile is complete unless its account records a loss.
int check_account(const std::string& path, uint64_t records) {
    // The source is opened again because the check result passed on holds only the record count,
    // while matching the account also takes the trace name and start time.
    profile_source source;
    std::string error;
    if (!source.open(path, &error)) return kExitOk;
    const profile_account a = read_account(path, source.info().trace_name, source.info().start_time, records);
    // An account that cannot be read or belongs to another profile only causes a warning here; the
    // exit status is still decided by incomplete() below.
    if (a.found == profile_account::kUnreadable || a.found == profile_account::kOtherProfile)
        std::fprintf(stderr, "zelvo-inspect: %s: %s; what it leaves out is not known\n", a.path.c_str(),
                     a.note.c_str());
    if (!a.incomplete()) return kExitOk;
    std::printf("incomplete profile: %s (see %s)\n", a.loss_text().c_str(), a.path.c_str());
    return kExitIncomplete;
}

}  // namespace

// Unreadable input ends with 2 and a valid profile with 0 or 3, as check_account decides. Any
// other status falls through to the defect list and 1.
int run_check(const std::string& path) {
    const check_result r = check_profile(path);
    if (r.status == kUnreadable) {
        std::fprintf(stderr, "zelvo-inspect: %s\n", r.message.c_str());
        return kExitUnusable;
    }
    if (r.status == kValid) {
        std::printf("%s\n", r.message.c_str());
        return check_account(path, r.records);
    }
    // Defects are the result the command was asked for, so they go to standard output.
    r.defects.print(stdout);
    return kExitDefects;
}

int run_summary(const std::string& path, bool json) {
    profile_stats stats;
    std::string error;
    if (!collect_stats(path, &stats, &error)) {
        std::fprintf(stderr, "zelvo-inspect: %s\n", error.c_str());
        return kExitUnusable;
    }
    // dump leaves out a final newline, so the JSON form gets one here.
    const std::string text = json ? summary_json(stats).dump(2) + "\n" : summary_text(stats);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // The notice goes to standard error, which keeps JSON on standard output parseable. Skipped
    // lines do not change the exit status. The cast makes the argument match %llu on every
    // platform.
    if (stats.counts.unreadable_lines > 0)
        std::fprintf(stderr, "zelvo-inspect: %s: %llu unreadable lines skipped (see zelvo-inspect check)\n",
                     path.c_str(), static_cast<unsigned long long>(stats.counts.unreadable_lines));
    return kExitOk;
}

namespace {

bool write_html(const std::string& html, const std::string& html_path) {
    FILE* out = std::fopen(html_path.c_str(), "wb");
    // A short write counts as failure, and a failed open skips the write altogether. Binary mode
    // keeps newlines from being translated.
    bool written = out != nullptr && std::fwrite(html.data(), 1, html.size(), out) == html.size();
    // fclose flushes what is still buffered, so a full disk may show up only here. It stands left
    // of && so that the file is closed even after a short write.
    if (out != nullptr) written = std::fclose(out) == 0 && written;
    if (!written) std::fprintf(stderr, "zelvo-inspect: %s: cannot be written\n", html_path.c_str());
    return written;
}

// Prints one line for each host with skipped lines, so the reader knows which profile to check.
void note_unreadable(const fleet_stats& fleet) {
    for (const host_stats& h : fleet.hosts)
        if (h.counts.unreadable_lines > 0)
            std::fprintf(stderr,
                         "zelvo-inspect: %s: %llu unreadable lines skipped (see zelvo-inspect check)\n",
                         h.info.path.c_str(), static_cast<unsigned long long>(h.counts.unreadable_lines));
}

}  // namespace

int run_report(const std::string& path, const std::string& html_path) {
    profile_stats stats;
    time_profile tp;
    std::string error;
    // The order matters: the time profile is a second pass over the file that needs the finished
    // statistics. If the first pass fails, || skips the second and the error text is the first
    // one's.
    if (!collect_stats(path, &stats, &error) || !collect_time_profile(path, stats, &tp, &error)) {
        std::fprintf(stderr, "zelvo-inspect: %s\n", error.c_str());
        return kExitUnusable;
    }
    // The page is built in full before write_html opens the output, so a profile that cannot be
    // read leaves an existing report untouched.
    return write_html(report_html(stats, tp), html_path) ? kExitOk : kExitUnusable;
}

int run_fleet_summary(const std::vector<std::string>& paths, bool json, double window_s) {
    fleet_stats fleet;
    std::string error;
    // The set is collected as a whole: on failure nothing is summarised, and one error line is
    // printed.
    if (!collect_fleet(paths, window_s, &fleet, &error)) {
        std::fprintf(stderr, "zelvo-inspect: %s\n", error.c_str());
        return kExitUnusable;
    }
    const std::string text = json ? fleet_summary_json(fleet).dump(2) + "\n" : fleet_summary_text(fleet);
    std::fwrite(text.data(), 1, text.size(), stdout);
    note_unreadable(fleet);
    return kExitOk;
}

int run_fleet_report(const std::vector<std::string>& paths, const std::string& html_path, double window_s) {
    fleet_stats fleet;
    std::string error;
    if (!collect_fleet(paths, window_s, &fleet, &error)) {
        std::fprintf(stderr, "zelvo-inspect: %s\n", error.c_str());
        return kExitUnusable;
    }
    // Reported before the page is written, so the skipped lines are known even when the output
    // file cannot be written.
    note_unreadable(fleet);
    return write_html(fleet_report_html(fleet), html_path) ? kExitOk : kExitUnusable;
}

}  // namespace inspect
