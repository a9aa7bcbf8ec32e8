// zelvo-inspect: reads profiles. `check` validates one against the layout,
// `summary` describes its workload as a table or JSON, `report` writes a
// self-contained HTML page with tables and charts.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>

#include "view_commands.h"

namespace {

int run(int argc, char** argv) {
    CLI::App app{"zelvo-inspect: check, summarise and chart block-I/O profiles (.dt files)"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "zelvo-inspect 1.1.0");

    std::string file;
    bool json = false;
    std::string output;
    CLI::App* check = app.add_subcommand("check", "validate a profile against the profile layout");
    check->add_option("FILE", file, "profile (.dt)")->required();
    CLI::App* summary = app.add_subcommand("summary", "describe the workload of a profile");
    summary->add_option("FILE", file, "profile (.dt)")->required();
    summary->add_flag("--json", json, "print JSON instead of tables");
    CLI::App* report = app.add_subcommand("report", "write a self-contained HTML report");
    report->add_option("FILE", file, "profile (.dt)")->required();
    report->add_option("-o,--output", output, "HTML file to write")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version exit 0; every other command-line error exits 2.
        const int status = app.exit(e);
        return status == 0 ? 0 : inspect::kExitUnusable;
    }
    if (check->parsed()) return inspect::run_check(file);
    if (summary->parsed()) return inspect::run_summary(file, json);
    return inspect::run_report(file, output);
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
