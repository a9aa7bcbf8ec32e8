// Command grammar: accepted command texts give their token list; rejected
// ones give exactly the two error lines naming the offending word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CtGrammar.h"
#include "CtLexer.h"
#include "CtTokenIds.h"
#include "DkmCommandReset.h"
#include "frontend_test_util.h"

namespace {

using fetest::rejection;
using fetest::tokenizeText;

// Supplies the command, device, configuration and size in the order the grammar asks for; it scans
// to 4, 5, 2, 17, 2, 18, 2. The closing blank must stay, or the next word would run into 100.
const char kPrefix[] = "-c -d sdb -cfg san -sz 100 ";

// Command texts as main builds them (each word followed by one blank).
std::vector<int> acceptedIds(const std::string& text, std::string* out) {
    TokenList* list = tokenizeText(text, out);
    std::vector<int> ids;
    // {-1} stands for a rejected text, so it cannot be taken for an accepted one without ids.
    if (!list) return {-1};
    for (const fetest::ScannedToken& t : fetest::describe(list)) ids.push_back(t.id);
    fetest::freeTokenList(list);
    return ids;
}

TEST(CtGrammar, AcceptsCommandsAndHandsOverTheirTokens) {
    struct Row {
        std::string text;
        std::vector<int> ids;
        const char* note;
    } rows[] = {
        {"-h ", {13}, "help"},
        {"-a ", {1}, "test command"},
        {"-H ", {13}, "help in upper case"},
        {std::string(kPrefix) + "-o out ", {4, 5, 2, 17, 2, 18, 2, 9, 2}, "shortest conversion"},
        {std::string(kPrefix) + "-o out -log 1 ", {4, 5, 2, 17, 2, 18, 2, 9, 2, 12, 3}, "with -log"},
        {"-c -d sdb:sdc -cfg san -sz 100:200 -w 30 -o out.txt -log 1 ",
         {4, 5, 2, 17, 2, 18, 2, 14, 3, 9, 2, 12, 3},
         "the scanner's example"},
        {"-C -D /dev/sda -CFG das -SZ 500 -T Linux -P /proc/partitions -I blk_trace.txt -O trace_results ",
         {4, 5, 2, 17, 2, 18, 2, 6, 2, 7, 2, 8, 2, 9, 2},
         "manual mode in upper case"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        std::string out;
        EXPECT_EQ(acceptedIds(row.text, &out), row.ids);
        EXPECT_EQ(out, "");
    }
}

// Six middles and four endings give 24 texts. The last ending has -cpu before -log because the
// reverse order is rejected.
TEST(CtGrammar, AcceptsEveryMiddlePartWithEveryEnding) {
    const char* middles[] = {
        "-o out ",
        "-w 30 -o out ",
        "-s 5 -o out ",
        "-s 5 -w 30 -o out ",
        "-t Linux -p parts -i trace -o out ",
        "-t Windows -i trace -o out ",
    };
    const char* endings[] = {"", "-log 1 ", "-cpu 2 ", "-cpu 2 -log 1 "};
    for (const char* middle : middles) {
        for (const char* ending : endings) {
            std::string text = std::string(kPrefix) + middle + ending;
            SCOPED_TRACE(text);
            std::string out;
            std::vector<int> ids = acceptedIds(text, &out);
            // A rejected text gives {-1}, which passes this guard but fails the comparison with
            // TOKEN_CONVERT.
            ASSERT_FALSE(ids.empty());
            EXPECT_EQ(ids[0], TOKEN_CONVERT);
            EXPECT_EQ(out, "");
        }
    }
}

TEST(CtGrammar, AcceptsTheExamplesOfTheFirstEdition) {
    const char* examples[] = {
        "-D /dev/sda -CFG san -SZ 500 -O trace",
        "-D /dev/sda -CFG san -SZ 500 -W 10 -O trace",
        "-D /dev/sda -CFG das -SZ 500 -S 20 -O trace",
        "-D /dev/sda -CFG das -SZ 500 -S 20 -W 10 -O trace",
        "-D /dev/sda -CFG das -SZ 500 -T Linux -P /proc/partitions -I blk_trace.txt -O trace_results",
        "-D disk0 -CFG das -SZ 500 -T Windows -I xperf_trace.txt -O trace_results",
    };
    for (const char* example : examples) {
        SCOPED_TRACE(example);
        std::string out;
        // The examples lack the command word and the closing blank, so both are added here.
        EXPECT_NE(acceptedIds(std::string("-c ") + example + " ", &out), std::vector<int>{-1});
        EXPECT_EQ(out, "");
    }
}

struct RejectRow {
    std::string text;
    std::string named;
    std::string extraOut;  // echoed characters after the error lines
    const char* note;
};

void expectRejected(const RejectRow& row) {
    SCOPED_TRACE(row.note);
    std::string out;
    TokenList* list = tokenizeText(row.text, &out);
    EXPECT_EQ(list, nullptr);
    // Passing rows hand over null, so the helper must accept it; there is a list to free only when
    // a row is wrongly accepted.
    fetest::freeTokenList(list);
    EXPECT_EQ(out, rejection(row.named) + row.extraOut);
}

TEST(CtGrammar, RejectsMalformedLinesNamingTheOffendingWord) {
    const std::string p = kPrefix;
    // The named word is the last one read when the parse fails, not always the one at fault. In
    // "-c -d sdb " the text ends where -cfg is due, no further word is read, and sdb is named. In
    // the "my disk" row the value ends at the blank, so disk arrives as a word of its own and is
    // named.
    const RejectRow rows[] = {
        {"-h x ", "x", "", "help takes nothing"},
        {p + "-o out -log 1 -cpu 2 ", "-cpu", "", "-cpu after -log"},
        {p + "-w 30 -s 5 -o out ", "-s", "", "start time after duration"},
        {"-c -d sdb ", "sdb", "", "ends too early: the last word is named"},
        {"-c -x ", "-x", "", "unknown option"},
        {"-c ", "-c", "", "command word alone: named with its dash"},
        {p + "-o out extra ", "extra", "", "a word after a complete command"},
        {p + "-o out 7 ", "7", "", "a number after a complete command"},
        {p + "-t linux -p parts -o out ", "-o", "", "manual mode without -i"},
        {p + "-t linux -i trace ", "trace", "", "manual mode without -o"},
        {p + "-o out -cpu x ", "x", "", "an unknown word is named"},
        {p + "-o out -log ", "-log", "", "-log at the end"},
        {"-c -date 1 -d sdb -cfg san -sz 100 -o out ", "-date", "", "-date is always rejected"},
        {p + "-time 10 -o out ", "-time", "", "-time is always rejected"},
        {p + "-o out -date x ", "-date", "", "-date at the end"},
        {"-c -d sdb -sz 100 -cfg san -o out ", "-sz", "", "options out of order"},
        {"-C -D /dev/sda -SZ 500 -O trace ", "-SZ", "", "example of the later editions"},
        {"-C -D /dev/sda -SZ 500 -O trace -CFG san ", "-SZ", "", "later editions put -CFG last"},
        {"-c \"-d\" sdb ", "-d", "", "a quoted word is a value"},
        {"-c -d \"my disk\" -cfg san -sz 1 -o x ", "disk", "", "the value state takes no quotes"},
        {"-c\n-c -d sdb -cfg san -sz 1 -o x ", "-c", "", "a second command word after a line feed"},
    };
    for (const RejectRow& row : rows) expectRejected(row);
}

TEST(CtGrammar, AnUnknownFirstWordEndsTheParseAtOnce) {
    // The empty extra output is the proof in the first row: a scanner that went on would echo the
    // slash, as it does after an option as first word.
    const RejectRow rows[] = {
        {"-cx / ", "-cx", "", "nothing further is scanned or echoed"},
        {"-Help ", "-Help", "", "no prefix matching for command words"},
        {"-hx -d sdb ", "-hx", "", "help with a tail"},
    };
    for (const RejectRow& row : rows) expectRejected(row);
}

TEST(CtGrammar, AnOptionAsFirstWordIsReportedAndTheRestScanned) {
    // The error lines come first, then whatever the scanner echoes while it reads the rest. "-d
    // /dev/sda " gives two slashes because -d did not open the value state; after -c the whole
    // path would be one value.
    const RejectRow rows[] = {
        {"-cpu 2 ", "-cpu", "", "-cpu as first argument"},
        {"-cpu 2 / , x ", "-cpu", "/ ,", "the rest is scanned: unmatched characters echoed"},
        {"-d /dev/sda ", "-d", "//", "a first-word option leaves the scanner in the option state"},
        {"-cpu " + std::string(150, '1') + " ", "-cpu", "", "a long number"},
    };
    for (const RejectRow& row : rows) expectRejected(row);
}

// yyparse over a text on its own: its result and the words the scanner stored.
TEST(CtGrammar, ParseResultAndHowFarTheScannerRead) {
    struct Row {
        std::string text;
        int result;
        // Counts the words stored in the token list. An unknown word is not stored, so "-cx" gives
        // 0, while "-cpu 2 -log 3" gives 4 although the parse fails.
        size_t scanned;
        const char* note;
    } rows[] = {
        {"-cx / ", -1, 0, "an unknown first word ends the parse at once"},
        {"-cpu 2 -log 3 ", -1, 4, "an option as first word: every word is still scanned"},
        {"-h x y ", 1, 1, "a syntax error ends the parse with 1: \"y\" is never scanned"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        dkm_command_reset_for_test();
        // The scanner is given a pointer into this copy, so it must live until yyparse returns.
        std::vector<char> text = fetest::writable(row.text);
        testing::internal::CaptureStdout();
        initializeLex(text.data());
        EXPECT_EQ(yyparse(), row.result);
        testing::internal::GetCapturedStdout();
        // Called directly, yyparse leaves the stored tokens in the global list even when it fails,
        // so the test has to free them.
        EXPECT_EQ(fetest::describe(gLexTokenListPtr).size(), row.scanned);
        fetest::freeTokenList(gLexTokenListPtr);
        dkm_command_reset_for_test();
    }
}

TEST(CtGrammar, MoreWordsThanATokenListHoldsAreRejectedSafely) {
    std::string numbers;
    // The list takes at most 255 tokens. -cpu and 400 numbers make 401 words, so the excess must
    // be dropped without changing the error lines.
    for (int i = 0; i < 400; ++i) numbers += std::to_string(i) + " ";
    expectRejected({"-cpu " + numbers, "-cpu", "", "the drained words overflow the list"});
    std::string options;
    // The first -w stands where -d is due, so the parse fails there and the limit is never
    // reached.
    for (int i = 0; i < 300; ++i) options += "-w ";
    expectRejected({"-c " + options, "-w", "", "the grammar stops at the first -w"});
}

TEST(CtGrammar, ErrorLinesNameNothingWhenNoWordWasRead) {
    std::string out;
    EXPECT_EQ(tokenizeText("", &out), nullptr);
    EXPECT_EQ(out, rejection(""));
}

TEST(CtGrammarDeathTest, AnOverLongWordInTheDrainedRestEndsTheProgram) {
    // The statement runs in a child process, so the exit does not end the test run. The long word
    // is met only while the rest is read after the error.
    EXPECT_EXIT(tokenizeText("-cpu 1 " + std::string(8192, 'z'), nullptr), testing::ExitedWithCode(2),
                "token too large, exceeds YYLMAX");
}

}  // namespace
