// Command scanner: token ids and values per command text, echoed characters,
// the remembered word, the reserved-word table, trimming helpers and the
// fatal stop on an over-long match.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CtLexInput.h"
#include "CtLexer.h"
#include "CtReserveWord.h"
#include "CtTokenIds.h"
#include "DkmCommandReset.h"
#include "frontend_test_util.h"

namespace {

using fetest::scanAll;
using fetest::ScannedToken;

const int U = TOKEN_UNKNOWN;

// returned holds what the yylex calls gave, tokens what was stored. They differ for an unknown
// word, which is returned as U but not stored: "-c -w abc " has three ids and two tokens. Stored
// option words lose their dash and keep their case.
struct ScanRow {
    const char* text;
    std::vector<int> returned;
    std::vector<ScannedToken> tokens;
    const char* echoed;
    const char* note;
};

TEST(CtLexer, ScansCommandTextsIntoTokens) {
    // What a word means depends on the state left by the one before it. After -c, -d opens the
    // value state, so in "-c -d -o " the -o is a value and keeps its dash. -w opens no such state,
    // so abc after it is unknown.
    const ScanRow rows[] = {
        {"-c -d sdb:sdc -cfg san -sz 100:200 -w 30 -o out.txt -log 1 ",
         {4, 5, 2, 17, 2, 18, 2, 14, 3, 9, 2, 12, 3},
         {{4, "c"},
          {5, "d"},
          {2, "sdb:sdc"},
          {17, "cfg"},
          {2, "san"},
          {18, "sz"},
          {2, "100:200"},
          {14, "w"},
          {3, "30"},
          {9, "o"},
          {2, "out.txt"},
          {12, "log"},
          {3, "1"}},
         "",
         "the full example"},
        {"-C ", {4}, {{4, "C"}}, "", "-C as command word"},
        {"-c ", {4}, {{4, "c"}}, "", "-c as command word"},
        {"c ", {4}, {{4, "c"}}, "", "c without a dash"},
        {"-h ", {13}, {{13, "h"}}, "", "help"},
        {"-a ", {1}, {{1, "a"}}, "", "test command"},
        {"-d sdb ",
         {5, U},
         {{5, "d"}},
         "",
         "an option row as first word; the command rule leaves no value state"},
        {"-c -h ", {4, U}, {{4, "c"}}, "", "command rows apply to the first word only"},
        {"-c -d -o ", {4, 5, 2}, {{4, "c"}, {5, "d"}, {2, "-o"}}, "", "whatever follows -d is its value"},
        {"-c -w 30 ", {4, 14, 3}, {{4, "c"}, {14, "w"}, {3, "30"}}, "", "duration and number"},
        {"-c -w abc ", {4, 14, U}, {{4, "c"}, {14, "w"}}, "", "duration and a word"},
        {"-c -log2 ", {4, 12, 3}, {{4, "c"}, {12, "log"}, {3, "2"}}, "", "digits end an option word"},
        {"-c-d x ", {4, 5, 2}, {{4, "c"}, {5, "d"}, {2, "x"}}, "", "a second dash ends the command word"},
        {"-c \"\" ", {4, 2}, {{4, "c"}, {2, ""}}, "", "two adjacent quotes"},
        {"-c \"a b\nc\"  5",
         {4, 2, 3},
         {{4, "c"}, {2, "a b\nc"}, {3, "5"}},
         "",
         "quoted text keeps blanks and line feeds"},
        {"-c \"open ", {4, U}, {{4, "c"}}, "\"", "an unclosed quote is echoed"},
        {"-c /,-d x", {4, 5, 2}, {{4, "c"}, {5, "d"}, {2, "x"}}, "/,", "slash and comma are echoed"},
        {"-c -Cfg das -cfg san -CFG x ",
         {4, 17, 2, 17, 2, 17, 2},
         {{4, "c"}, {17, "Cfg"}, {2, "das"}, {17, "cfg"}, {2, "san"}, {17, "CFG"}, {2, "x"}},
         "",
         "option words in any case"},
        {"-c -cpu 99999999999 ",
         {4, 16, 3},
         {{4, "c"}, {16, "cpu"}, {3, "2147483647"}},
         "",
         "numbers beyond int give its maximum"},
        {"-c -5 ", {4, 3}, {{4, "c"}, {3, "5"}}, "-", "a sign is not part of a number"},
        {"-c - 5", {4, 3}, {{4, "c"}, {3, "5"}}, "- ", "a dash and a blank before digits are echoed"},
        {"-c - foo ", {4, U}, {{4, "c"}}, "", "dash, blank and a word form one option word"},
        {"-c\n-h ", {4, 13}, {{4, "c"}, {13, "h"}}, "", "a line feed starts a new command"},
        {"\n\n-h", {13}, {{13, "h"}}, "", "line feeds before the command word are ignored"},
        {"-c -o\tout\t-w 1",
         {4, 9, 2, 14, 3},
         {{4, "c"}, {9, "o"}, {2, "out"}, {14, "w"}, {3, "1"}},
         "",
         "tabs are blanks"},
        {"-c -d\n x ",
         {4, 5, 2, U},
         {{4, "c"}, {5, "d"}, {2, ""}},
         "\n",
         "a line feed in the value state is echoed; blanks alone are an empty value"},
        {"-date x -time y ",
         {10, U, 11, 2},
         {{10, "date"}, {11, "time"}, {2, "y"}},
         "",
         "-date as first word leaves the option state, -time later takes a value"},
        {"  -  c ", {4}, {{4, "c"}}, "", "blanks around the dash of a command word"},
        {"--c ", {4}, {{4, "c"}}, "-", "a doubled dash: the first is echoed"},
        {"", {}, {}, "", "empty text"},
    };
    for (const ScanRow& row : rows) {
        SCOPED_TRACE(row.note);
        fetest::ScanResult result = scanAll(row.text);
        EXPECT_EQ(result.returned, row.returned);
        EXPECT_EQ(result.tokens, row.tokens);
        EXPECT_EQ(result.out, row.echoed);
    }
}

TEST(CtLexer, RemembersTheLastWordAsTyped) {
    // The remembered word goes into the error lines, so unlike the stored value it keeps the dash.
    // White space between dash and word is dropped, blanks inside quotes stay, and a number keeps
    // its leading zeros.
    struct Row {
        const char* text;
        const char* remembered;
        const char* note;
    } rows[] = {
        {"-c - foo ", "-foo", "unrecognised option word with a blank after its dash"},
        {"-c -Cpu ", "-Cpu", "recognised option keeps its dash and case"},
        {"  -  cx  ", "-cx", "unrecognised command word without white space"},
        {"-c -d  sdb  ", "sdb", "a value"},
        {"-c -w 0042 ", "0042", "a number by its digits"},
        {"-c \" q \" ", " q ", "the inner text of a quoted string"},
        {"-c -o out / ", "out", "echoed characters change nothing"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        EXPECT_EQ(scanAll(row.text).remembered, row.remembered);
    }
}

TEST(CtLexer, EndOfInputIsFinal) {
    dkm_command_reset_for_test();
    // The copy has to outlive the yylex calls. initializeLex returns the list those calls fill,
    // and the test frees it.
    std::vector<char> text = fetest::writable("-h");
    TokenList* list = initializeLex(text.data());
    EXPECT_EQ(yylex(), TOKEN_HELP);
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(yylex(), 0);
    fetest::freeTokenList(list);
    dkm_command_reset_for_test();
}

TEST(CtLexer, StoresNoTokenBeyond255AndReportsTheDrop) {
    std::string text = "-c ";
    // One -c and 300 -w make 301 words. All are returned, 255 are stored, and the other 46 are
    // dropped, which the flag reports.
    for (int i = 0; i < 300; ++i) text += "-w ";
    dkm_command_reset_for_test();
    std::vector<char> buffer = fetest::writable(text);
    TokenList* list = initializeLex(buffer.data());
    int returned = 0;
    while (yylex() != 0) ++returned;
    EXPECT_EQ(returned, 301);
    EXPECT_EQ(list->getCount(), 255);
    EXPECT_TRUE(lexTokensDropped());
    fetest::freeTokenList(list);
    dkm_command_reset_for_test();
}

TEST(CtLexer, LongWordsBelowTheLimitAreScanned) {
    std::string value(8190, 'v');
    fetest::ScanResult result = scanAll("-c -o " + value + " ");  // 8190 + blank = 8191 characters
    // Stops the test if a token is missing, since the next check indexes the third one.
    ASSERT_EQ(result.tokens.size(), 3u);
    EXPECT_EQ(result.tokens[2].value, value);
}

TEST(CtLexerDeathTest, AMatchOf8192CharactersEndsTheProgramWithStatus2) {
    // The limit counts all that one match takes in: 8191 letters plus the blank, or 8190 letters
    // plus two quotes, both make 8192. One character less is still scanned, as the test above
    // shows.
    struct Row {
        std::string text;
        const char* note;
    } rows[] = {
        {"-c -o " + std::string(8192, 'v'), "a value word"},
        {"-c -o " + std::string(8191, 'v') + " ", "a value word with its blank"},
        {"-c " + std::string(9000, 'x'), "an option word"},
        {"-c -w " + std::string(8192, '1'), "a number"},
        {"-c \"" + std::string(8190, 'q') + "\"", "a quoted string"},
        {std::string(8192, 'c'), "a command word"},
        {"-cpu " + std::string(8192, '7'), "a number after an option as first word"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        // The anchors ask that the message be all the child process wrote to standard error.
        EXPECT_EXIT(scanAll(row.text), testing::ExitedWithCode(2), "^token too large, exceeds YYLMAX\n$");
    }
}

TEST(ParserInput, HandsOverTheTextInChunks) {
    char text[] = "abcdefg";
    char chunk[8] = {0};
    // Both globals are set by hand in place of initializeLex. The second one moves on with each
    // chunk, so the next call continues after "abc".
    parser_input_buffer = text;
    parser_input_buffer_curr_pos = text;
    EXPECT_EQ(parser_input(chunk, 3), 3);
    EXPECT_EQ(std::string(chunk, 3), "abc");
    // Passing 8192 with an 8-byte chunk relies on parser_input copying no more than the four
    // characters left. A longer text here would need a larger chunk.
    EXPECT_EQ(parser_input(chunk, 8192), 4);
    EXPECT_EQ(std::string(chunk, 4), "defg");
    EXPECT_EQ(parser_input(chunk, 8192), 0);
    // The globals were pointed into a local array, so the reset comes before that array goes out
    // of scope.
    dkm_command_reset_for_test();
}

TEST(ReserveWord, TableLookupByContextWithoutRegardToCase) {
    // The word c matches in context 0 but not in 0xFF02, the context it gives itself; options
    // match in each of the three contexts tried. An option with a text value, such as sz, gives 2,
    // while log and s, which take a number, give 0xFFFF.
    struct Row {
        int context;
        const char* word;
        int id;
        int newContext;
        const char* note;
    } rows[] = {
        {0, "c", TOKEN_CONVERT, 0xFF02, "command word in context 0"},
        {0, "A", TOKEN_TEST1, 0xFF01, "test word"},
        {0, "h", TOKEN_HELP, 0xFF03, "help word"},
        {0xFF02, "c", TOKEN_UNKNOWN, -5, "command word after the command"},
        {0xFF02, "sz", TOKEN_DRIVE_SIZE, 2, "value-taking option"},
        {0, "Log", TOKEN_LOG, 0xFFFF, "option in context 0"},
        {0xFF01, "s", TOKEN_START_TIME, 0xFFFF, "number option"},
        {0xFF02, "dates", TOKEN_UNKNOWN, -5, "no prefix matching"},
        {0xFF02, "", TOKEN_UNKNOWN, -5, "empty word"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        // The start values show what the call writes: the id is set and the text emptied, but for
        // an unknown word newContext keeps its -5. A caller must therefore test the id before it
        // uses the new context.
        int id = 0;
        int newContext = -5;
        char idText[4] = "xx";
        validate_reserve_word(row.context, row.word, &id, idText, &newContext);
        EXPECT_EQ(id, row.id);
        EXPECT_EQ(newContext, row.newContext);
        EXPECT_STREQ(idText, "");
    }
}

TEST(ReserveWord, TrimmingHelpersWorkInPlace) {
    struct Row {
        const char* input;
        const char* rtrimmed;
        const char* ltrimmed;
    } rows[] = {
        {" \t a b \n\v\f\r", " \t a b", "a b \n\v\f\r"},
        {"", "", ""},
        {"   ", "", ""},
        {"x", "x", "x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        // The helpers change their argument, so each row is copied first. 32 bytes cover the
        // longest row; a longer one needs larger arrays.
        char r[32], l[32];
        std::strcpy(r, row.input);
        std::strcpy(l, row.input);
        EXPECT_EQ(rtrim(r), r);
        EXPECT_STREQ(r, row.rtrimmed);
        // Getting the same pointer back means that ltrim moves the remaining text to the front of
        // the buffer instead of returning a later start.
        EXPECT_EQ(ltrim(l), l);
        EXPECT_STREQ(l, row.ltrimmed);
    }
    char dashed[] = "-cfg";
    char plain[] = "cfg";
    // Unlike ltrim, this returns a pointer one past the dash, so the result is valid only as long
    // as the buffer it points into.
    EXPECT_EQ(skip_command_option_prefix(dashed), dashed + 1);
    EXPECT_EQ(skip_command_option_prefix(plain), plain);
}

}  // namespace
