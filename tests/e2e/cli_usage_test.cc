// Help end to end: -h prints the full usage text of the running edition and
// the program ends with the parse-failure status.
#include <gtest/gtest.h>

#include <string>

#include "cli_e2e_util.h"
#include "test_support.h"

namespace {

// Edition 1 (HOV): 19 items.
const char kHovUsage[] =
    "\n HOV Zelvo Profiler, Version : 1.1.0 \n"
    "\n Copyright (c) HOV. All rights reserved.\n"
    "\n USAGE :\n"
    "    ZelvoProfiler_<32|64> -D <dev list> -CFG <san/das> -SZ <dev size list> [-S <start time>] [-W <run "
    "time>] "
    "[-T Linux -P </proc/partitions path> | -T Windows] [-I <raw trace file>] -O <O/P filename> [-cpu "
    "<0-10>] \n"
    "\n OPTIONS :\n"
    "    -D   <VD path seperated by ':'> \n"
    "   -SZ  <VD size in GB seperated by ':'> \n"
    "        Round off the vd size to nearest integer.\n"
    "   -P   </proc/partitions file for traces collected on linux>\n"
    "        For Linux Only: Copy of /proc/partitions file or path to /proc\n"
    "        partitions.\n"
    "   -T   <trace was taken upon<Windows, Linux>> \n"
    "   -I   <input trace file> \n"
    "   -O   <output file name> \n"
    "   -W   <run time in seconds>\n"
    "   -S   <start time in minutes>\n"
    "   -CFG <configuration <san/das>> \n"
    "\n CPU OPTIONS :\n"
    "   -cpu <0-10> at the end of the command to reduce the CPU utilization [ higher the number lower the "
    "CPU util ] \n"
    "\n EXAMPLES:\n"
    "   Automatic mode\n"
    "   --------------\n"
    "   ZelvoProfiler_<32|64> -D /dev/sda -CFG san -SZ 500 -O trace\n"
    "   ZelvoProfiler_<32|64> -D /dev/sda -CFG san -SZ 500 -W 10 -O trace\n"
    "   ZelvoProfiler_<32|64> -D /dev/sda -CFG das -SZ 500 -S 20 -O trace\n"
    "   ZelvoProfiler_<32|64> -D /dev/sda -CFG das -SZ 500 -S 20 -W 10 -O trace\n"
    "\n   Manual mode \n"
    "   -----------\n"
    "   ZelvoProfiler_<32|64> -D /dev/sda -CFG das -SZ 500 -T Linux -P /proc/partitions -I blk_trace.txt "
    "-O trace_results \n"
    "   ZelvoProfiler_<32|64> -D disk0 -CFG das -SZ 500 -T Windows -I xperf_trace.txt -O trace_results \n";

// Editions 2 to 4 after banner and copyright: 23 items. @ stands for the
// program name, ^ for the usage line's indent.
const char kLaterUsageTemplate[] =
    "\n USAGE :\n"
    "^@ -C -D <dev list> -SZ <dev size list> -O <O/P filename> [-T Linux -P </proc/partitions path> | -T "
    "Windows] "
    "[-I <raw trace file>] [-W <run time>] [-S <start time>] [-cpu <0-10>] [-CFG <san/das>] \n"
    "\n OPTIONS :\n"
    "   -C   Start Conversion\n"
    "   -D   <VD path seperated by ':'> \n"
    "   -SZ  <VD size in GB seperated by ':'> \n"
    "        Round off the vd size to nearest integer.\n"
    "   -P   </proc/partitions file for traces collected on linux>\n"
    "        For Linux Only: Copy of /proc/partitions file or path to /proc\n"
    "        partitions.\n"
    "   -T   <trace was taken upon<Windows, Linux>> \n"
    "   -I   <input trace file> \n"
    "   -O   <output file name> \n"
    "   -W   <run time in seconds>\n"
    "   -S   <start time in minutes>\n"
    "   -CFG <configuration <san/das>> \n"
    "        This is an optional parameter at the end. The default value is san.\n"
    "\n CPU OPTIONS :\n"
    "   -cpu <0-10> at the end of the command to reduce the CPU utilization [ higher the number lower the "
    "CPU util ] "
    "if -CFG <san/das> is not there in the command. Otherwise -cpu <0-10> should be before -CFG <san/das>  \n"
    "\n EXAMPLES:\n"
    "   Automatic mode\n"
    "   --------------\n"
    "   @ -C -D /dev/sda -SZ 500 -O trace\n"
    "   @ -C -D /dev/sda -SZ 500 -O trace -W 10\n"
    "   @ -C -D /dev/sda -SZ 500 -O trace -S 10\n"
    "   @ -C -D /dev/sda -SZ 500 -O trace -W 10 -S 20\n"
    "   @ -C -D /dev/sda -SZ 500 -O trace -CFG san\n"
    "   @ -C -D /dev/sda -SZ 500 -O trace -W 10 -CFG san\n"
    "   @ -C -D /dev/sda -SZ 500 -O trace -S 10 -CFG das\n"
    "   @ -C -D /dev/sda -SZ 500 -O trace -W 10 -S 20 -CFG das\n"
    "\n   Manual mode \n"
    "   -----------\n"
    "   @ -C -D /dev/sda -SZ 500 -T Linux -P /proc/partitions -I blk_trace.txt -O trace_results \n"
    "   @ -C -D disk0 -SZ 500 -T Windows -I xperf_trace.txt -O trace_results \n"
    "   @ -C -D /dev/sda -SZ 500 -T Linux -P /proc/partitions -I blk_trace.txt -O trace_results -CFG das \n"
    "   @ -C -D disk0 -SZ 500 -T Windows -I xperf_trace.txt -O trace_results -CFG san \n";

// Builds the text the later editions share from one template; only product, vendor, program name
// and the usage line's indent differ. For PEK the mark ^ becomes four blanks and @ becomes
// QuillonProfiler_<32|64>. Inserted values are not searched for marks again, but an @ or ^ meant
// literally in the template would be replaced.
std::string laterUsage(const std::string& product, const std::string& vendor, const std::string& name,
                       const std::string& indent) {
    std::string out =
        "\n " + product + ", Version : 1.1.0 \n\n Copyright (c) " + vendor + ". All rights reserved.\n";
    for (const char* p = kLaterUsageTemplate; *p; ++p) {
        if (*p == '@') {
            // The name comes up in the usage line and in each of the twelve examples.
            out += name;
        } else if (*p == '^') {
            // Only the usage line takes this indent: four blanks for PEK, as in the HOV text, and
            // three for MARU and JOZ. The examples have a fixed three in the template.
            out += indent;
        } else {
            out += *p;
        }
    }
    return out;
}

// No set-up is shared, so each test installs its edition before it calls run().
typedef clie2e::InstalledProgram CliUsage;

TEST_F(CliUsage, HelpPrintsTheUsageTextOfTheRunningEdition) {
    struct Row {
        const char* code;
        // The row needs a string of its own: laterUsage() returns a temporary, and a pointer into
        // it would dangle once the row is built.
        std::string expected;
    } rows[] = {
        {"HOV", kHovUsage},
        {"PEK", laterUsage("QuillonProfiler", "Quillon", "QuillonProfiler_<32|64>", "    ")},
        {"MARU", laterUsage("MARU Zelvo Profiler", "MARU", "ZelvoProfiler_<32|64>", "   ")},
        {"JOZ", laterUsage("JOZ Zelvo Profiler", "JOZ", "ZelvoProfiler_<32|64>", "   ")},
    };
    for (const auto& row : rows) {
        // The MARU and JOZ texts differ only in product and vendor, so the code in the failure
        // message saves searching a long text for the edition.
        SCOPED_TRACE(row.code);
        install(clie2e::builtEditionFile(row.code));
        dkmtest::RunResult r = run({"-h"});
        // Help ends with status 1, like a rejected line, and not with the 255 of a run without
        // arguments.
        EXPECT_EQ(r.status, 1);
        // The whole text is compared, trailing and doubled blanks included, so a change to the
        // program's usage text has to be made here as well, in kHovUsage or in the template that
        // serves the other three editions.
        EXPECT_EQ(r.out, row.expected);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(CliUsage, HelpInUpperCaseShowsTheSameText) {
    // One install serves the whole loop, since the edition stays the same.
    install(clie2e::builtEditionFile("HOV"));
    // Only the case may vary: the grammar tests expect -Help, a longer word, to be rejected.
    for (const char* arg : {"-H"}) {
        SCOPED_TRACE(arg);
        dkmtest::RunResult r = run({arg});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kHovUsage);
    }
}

}  // namespace
