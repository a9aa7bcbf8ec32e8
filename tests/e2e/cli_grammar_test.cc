// Rejected command lines end to end: the two error lines naming the word
// (status 1), the option parser's own refusals (status 1) and the scanner's
// fatal stop on an over-long word (status 2). No line here is accepted: an
// accepted line would run the profiler itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_e2e_util.h"
#include "test_support.h"

namespace {

using clie2e::rejection;
using dkmtest::RunResult;

// Runs of blanks give no empty words. A word cannot hold a blank here, so a test that needs one
// passes its words directly.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    size_t pos = 0;
    while ((pos = line.find_first_not_of(' ', pos)) != std::string::npos) {
        size_t end = line.find(' ', pos);
        out.push_back(line.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end;
    }
    return out;
}

// A count of 3 with the prefix /dev/d gives /dev/d0:/dev/d1:/dev/d2; an empty prefix gives plain
// numbers, 0:1:2.
std::string numbered(int count, const std::string& prefix) {
    std::string out;
    for (int i = 0; i < count; ++i) out += (i ? ":" : "") + prefix + std::to_string(i);
    return out;
}

class CliGrammar : public clie2e::InstalledProgram {
protected:
    void SetUp() override { install(clie2e::builtEditionFile("HOV")); }
    void expectRun(const std::vector<std::string>& args, int status, const std::string& out) {
        RunResult r = run(args);
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, "");
        // Nothing removes the log between runs, so one left by an early row would fail the rows
        // after it too.
        EXPECT_FALSE(dkmtest::fileExists(dir_.file("dkmp.log")));  // the profiler never started
    }
};

// The word named is the first that does not fit, or the last one when the line ends too early: -d
// sdb names sdb. The line of the later editions fails at -SZ because the HOV edition installed
// here wants -CFG between -D and -SZ.
TEST_F(CliGrammar, RejectedLinesPrintTwoLinesNamingTheWord) {
    struct Row {
        std::string args;
        std::string named;
        const char* note;
    } rows[] = {
        {"-d sdb", "sdb", "ends too early"},
        {"-h x", "x", "help takes nothing"},
        {"-cx", "-cx", "unknown command word"},
        {"-x", "-x", "unknown option after the inserted -c"},
        {"-Help", "-Help", "help word with a tail"},
        {"-d sdb -cfg san -sz 100 -o out -log 1 -cpu 2", "-cpu", "-cpu after -log"},
        {"-d sdb -cfg san -sz 100 -w 30 -s 5 -o out", "-s", "start time after duration"},
        {"-d sdb -cfg san -sz 100 -date 1 -o out", "-date", "-date is never accepted"},
        {"-d sdb -cfg san -sz 100 -o out -time 1", "-time", "-time is never accepted"},
        {"-C -D /dev/sda -SZ 500 -O trace -CFG san", "-SZ", "an example of the later editions"},
        {"-D /dev/sda -CFG san -SZ 500 -O trace extra", "extra", "a word after a complete command"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        expectRun(split(row.args), 1, rejection(row.named));
    }
}

TEST_F(CliGrammar, AnOptionAsFirstWordIsReportedAndTheRestIsScanned) {
    // The words 2 and x leave nothing in the output, while the lone slash appears after the
    // rejection, just as a lex scanner copies out text that no rule matches.
    expectRun({"-cpu", "2", "/", "x"}, 1, rejection("-cpu") + "/");
}

TEST_F(CliGrammar, AnArgumentWithBlanksSplitsIntoWords) {
    // The error names -cfg and not the whole argument, so blanks set the word borders, not the
    // argument list.
    expectRun({"-d", "sdb -cfg"}, 1, rejection("-cfg"));
}

TEST_F(CliGrammar, MoreWordsThanATokenListHoldsAreRejected) {
    std::vector<std::string> args{"-cpu"};
    for (int i = 0; i < 400; ++i) args.push_back(std::to_string(i));
    expectRun(args, 1, rejection("-cpu"));
}

// Here an option's value is refused, not the order of the words, so a message of its own replaces
// the two-line rejection. Lists of 65 are one past the limit of 64. Devices and sizes share one
// text, so the note tells those rows apart.
TEST_F(CliGrammar, OptionValuesRefusedByTheParserEndWithStatusOne) {
    struct Row {
        std::string args;
        std::string out;
        const char* note;
    } rows[] = {
        {"-d sda -cfg nas -sz 1 -o out", "Please enter either san or das for -CFG\n", "configuration"},
        {"-d sda -cfg san -sz 1 -t win -i t -o out", "Please enter either Linux or windows for -t\n",
         "trace"},
        {"-d " + numbered(65, "/dev/d") + " -cfg san -sz 1 -o out",
         " \n=> Number of VD's exceeded more than 64\n", "65 devices"},
        {"-d sda -cfg san -sz " + numbered(65, "") + " -o out",
         " \n=> Number of VD's exceeded more than 64\n", "65 sizes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        expectRun(split(row.args), 1, row.out);
    }
}

TEST_F(CliGrammar, AWordOf8192CharactersEndsTheProgramWithStatusTwo) {
    struct Row {
        std::vector<std::string> args;
        const char* note;
    } rows[] = {
        {{"-d", std::string(8192, 'v')}, "a value"},
        {{"-d", "sdb", std::string(8192, 'w')}, "an option word"},
        {{"-cpu", std::string(8192, '9')}, "a number in the scanned rest"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        // expectRun() does not fit here: it wants an empty error stream, and this message goes
        // there. In the last row -cpu alone would already mean status 1, but the scan of the rest
        // ends the program with 2.
        RunResult r = run(row.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "token too large, exceeds YYLMAX\n");
    }
    // The blank counts with the word, and 8190 + 1 stays under 8192. The line then fails just as
    // -d sdb does, with the long word named whole.
    RunResult fits = run({"-d", std::string(8190, 'v')});  // with its blank 8191 characters
    EXPECT_EQ(fits.status, 1);
    EXPECT_EQ(fits.out, rejection(std::string(8190, 'v')));
}

}  // namespace
