// zelvo-inspect: reads profiles. `check` validates one against the layout,
// `summary` describes its workload as a table or JSON, `report` writes a
// self-contained HTML page with tables and charts. Given several profiles,
// `summary` and `report` read them as one workload on a common time axis.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "fleet_stats.h"
#include "view_commands.h"

namespace {

int run(int argc, char** argv) {
    CLI::App app{"zelvo-inspect: check, summarise and chart block-I/O profiles (.dt files)"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "zelvo-inspect 1.1.0");

    std::string file;
    std::vector<std::string> files;
    bool json = false;
    std::string output;
    double window = inspect::kDefaultWindowSeconds;
    const char* const files_help = "profile (.dt); several are read as one workload of their hosts";
    const char* const window_help = "length of the busiest window of several profiles, seconds (default 300)";
    CLI::App* check = app.add_subcommand("check", "validate a profile against the profile layout");
    check->add_option("FILE", file, "profile (.dt)")->required();
    CLI::App* summary = app.add_subcommand("summary", "describe the workload of a profile or a set");
    summary->add_option("FILE", files, files_help)->required();
    summary->add_flag("--json", json, "print JSON instead of tables");
    summary->add_option("--window", window, window_help)->check(CLI::PositiveNumber);
    CLI::App* report = app.add_subcommand("report", "write a self-contained HTML report");
    report->add_option("FILE", files, files_help)->required();
    report->add_option("-o,--output", output, "HTML file to write")->required();
    report->add_option("--window", window, window_help)->check(CLI::PositiveNumber);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version exit 0; every other command-line error exits 2.
        const int status = app.exit(e);
        return status == 0 ? 0 : inspect::kExitUnusable;
    }
    if (check->parsed()) return inspect::run_check(file);
    // One profile: its own summary and report, the window unused.
    if (summary->parsed())
        return files.size() == 1 ? inspect::run_summary(files[0], json)
                                 : inspect::run_fleet_summary(files, json, window);
    return files.size() == 1 ? inspect::run_report(files[0], output)
                             : inspect::run_fleet_report(files, output, window);
}

}  // namespace

int main(int argc, char** argv) {
    // Whatever escapes (out of memory, most likely) ends the run like any
    // other unusable input rather than aborting.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zelvo-inspect: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "zelvo-inspect: unexpected error\n");
    }
    return inspect::kExitUnusable;
}
