// Building the command string from the program's arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CtCommandLine.h"
#include "DkmCommandReset.h"

namespace {

// The helper lays the arguments out as main receives them, with the program name first and a null
// pointer last, and returns the command string built from them. The tests check that string, in
// which a blank follows each argument, and the global flag done, which becomes 1 once the command
// word has been inserted. That flag survives between calls, so a case that expects a fresh start
// must reset it first.
std::string build(std::vector<std::string> args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    std::string program = "ZelvoProfiler_64";
    argv.push_back(program.data());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The count leaves out the closing null: two arguments make four entries and a count of 3.
    return ctBuildCommandString(static_cast<int>(argv.size() - 1), argv.data());
}

TEST(CtCommandLine, InsertsTheCommandWordOnlyWhereItIsMissing) {
    struct Row {
        std::vector<std::string> args;
        const char* expected;
        int done;
        const char* note;
    } rows[] = {
        {{"-d", "sdb"}, "-c -d sdb ", 1, "missing command word"},
        {{"-h"}, "-h ", 0, "help"},
        {{"-C", "-d", "sdb"}, "-C -d sdb ", 0, "upper-case command word"},
        {{"-cpu", "2"}, "-cpu 2 ", 0, "begins with -c"},
        {{"-H"}, "-H ", 0, "upper-case help"},
        {{"-Help"}, "-Help ", 0, "begins with -h"},
        {{"-x"}, "-c -x ", 1, "unknown option"},
        {{"-"}, "-c - ", 1, "a lone dash"},
        {{"d", "-c"}, "-c d -c ", 1, "only the first argument is tested"},
        {{"a b", "c"}, "-c a b c ", 1, "no quoting: blanks split words later"},
        {{""}, "-c  ", 1, "an empty argument"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        // Without this reset, the flag set by the first row would suppress the insertion in later
        // rows.
        dkm_command_reset_for_test();
        EXPECT_EQ(build(row.args), row.expected);
        EXPECT_EQ(done, row.done);
    }
}

TEST(CtCommandLine, InsertsAtMostOncePerRun) {
    dkm_command_reset_for_test();
    EXPECT_EQ(build({"-d", "x"}), "-c -d x ");
    // The flag is still 1 from the call above, so the same arguments now come back without the
    // command word.
    EXPECT_EQ(build({"-d", "x"}), "-d x ");
    dkm_command_reset_for_test();
}

TEST(CtCommandLine, NoArgumentsGiveAnEmptyString) {
    dkm_command_reset_for_test();
    EXPECT_EQ(build({}), "");
    EXPECT_EQ(done, 0);
}

}  // namespace
