// In-place trimming helpers used to cut trace lines into fields.
#include "dkm_parser_cmn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Runs helpers that edit a C string in place against tables of input and expected text. Each table
// goes to checkRows, which hands the helper a writable copy of the input and compares what is
// left, using the note to name a failing row. The last test does without the tables: it passes a
// null pointer to each helper in a child process.
struct Row {
    const char* input;
    const char* expected;
    const char* note;
};

// Applies fn to a writable copy of every row's input.
void checkRows(void (*fn)(char*), const Row* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(rows[i].note);
        // String literals must not be written to, hence the copy. Its buffer ends in a NUL even
        // when the input is empty, so the helper gets a valid one-byte string then.
        std::string text = rows[i].input;
        fn(text.data());
        EXPECT_STREQ(text.c_str(), rows[i].expected);  // up to the first NUL the helper wrote
    }
}

// Deduces the row count from the array, so adding a row needs no other change. The call inside has
// three arguments and therefore picks the overload above instead of recursing.
template <size_t N>
void checkRows(void (*fn)(char*), const Row (&rows)[N]) {
    checkRows(fn, rows, N);
}

TEST(Trim, RemovesEveryWhitespaceCharacterWhereverItStands) {
    static const Row rows[] = {
        {"  x y\tz\n", "xyz", "blanks, tab and line feed inside and around"},
        {"  8 ,0\n", "8,0", "a blkparse field: not an edge trim"},
        {"My App", "MyApp", "inner blank of a process name goes too"},
        {"a\vb\fc\rd", "abcd", "vertical tab, form feed, carriage return"},
        {"    ", "", "blanks only"},
        {"", "", "empty stays empty"},
    };
    checkRows(dkm_trim, rows);
}

TEST(Rtrim, RemovesOnlyTrailingWhitespace) {
    static const Row rows[] = {
        {"abc \n", "abc", "blank and line feed at the end"},
        {" a b ", " a b", "leading and inner blanks stay"},
        {" \t\n", "", "whitespace only"},
        {"", "", "empty stays empty"},
    };
    checkRows(dkm_rtrim, rows);
}

TEST(TrimBracket, DropsTheFirstCharacterThenAllWhitespace) {
    // In the first row the parenthesis goes as the first character and the three blanks go as
    // whitespace, which leaves 345678. The closing bracket of "[0]" stays because it is neither.
    static const Row rows[] = {
        {"(   345678", "345678", "blkparse elapsed time"},
        {"( 42", "42", "opening parenthesis and a blank"},
        {"[0]", "0]", "only the first character goes, whatever it is"},
        {"x", "", "a single character"},
        {"", "", "empty stays empty"},
    };
    checkRows(trim_bracket, rows);
}

TEST(Ltrim, RemovesOneLeadingWhitespaceCharacter) {
    static const Row rows[] = {
        {" ab", "ab", "one blank"},
        {"  ab", " ab", "only one of two blanks"},
        {"ab", "ab", "no leading whitespace"},
        {"", "", "empty stays empty"},
    };
    checkRows(dkm_ltrim, rows);
}

TEST(TrimQuote, PeelsBothEndsWhileTheTextStartsWithAQuote) {
    // The first row needs two rounds: one leaves a single quote on each side, the next leaves ab.
    // "xaby" loses one character at each end although neither is a quote, and stops there because
    // a is not a quote. With a lone quote, both ends are the same character.
    static const Row rows[] = {
        {"\"\"ab\"\"", "ab", "two quotes on each side"},
        {"xaby", "ab", "the removed characters are not checked"},
        {"\"a\"", "a", "one quoted character"},
        {"\"", "", "a lone quote"},
        {"\"\"\"\"", "", "quotes only"},
        {"", "", "empty stays empty"},
    };
    checkRows(trim_quote, rows);
}

TEST(UpperCase, MapsLowerCaseLettersOnly) {
    // Where char is signed, the byte 0xe9 is negative, a value toupper does not accept unless it
    // is converted to unsigned char first. The row with that byte guards this case.
    static const Row rows[] = {
        {"das", "DAS", "letters"},
        {"Disk1 r/w_x", "DISK1 R/W_X", "digits and punctuation unchanged"},
        {"\xe9t\xe9", "\xe9T\xe9", "bytes outside ASCII unchanged"},
        {"", "", "empty stays empty"},
    };
    checkRows(upper_case, rows);
}

// In a child process, so that a crash is this test's failure and names the function.
TEST(TrimFunctionsDeathTest, IgnoreAMissingString) {
    struct Trimmer {
        void (*fn)(char*);
        const char* name;
    } rows[] = {{dkm_trim, "dkm_trim"},   {dkm_rtrim, "dkm_rtrim"},   {trim_bracket, "trim_bracket"},
                {dkm_ltrim, "dkm_ltrim"}, {trim_quote, "trim_quote"}, {upper_case, "upper_case"}};
    for (const Trimmer& row : rows) {
        SCOPED_TRACE(row.name);
        // A crash ends the child by a signal, which ExitedWithCode(0) rejects, and "^$" also
        // demands that nothing was printed to stderr. The loop then goes on to the next helper.
        EXPECT_EXIT(
            {
                row.fn(nullptr);
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "^$");
    }
}

}  // namespace
