// Field rules of trace lines and the field cutter.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "dkm_profiler_reader_priv.h"

namespace {

// One case for token_validate: val is the text the rule compares with, token the field under test,
// and note is printed when the case fails.
struct RuleRow {
    DKM_TOKEN_TYPE_T type;
    const char* val;
    const char* token;
    S32 expected;
    const char* note;
};

TEST(TokenValidate, ExaminesOnlyTheCharacterEachRuleNames) {
    const RuleRow rows[] = {
        {DKM_STRDIG, "", "12ab", 0, "only the first character must be a digit"},
        {DKM_STRDIG, "", "-5", 0, "after a minus sign the second character counts"},
        {DKM_STRDIG, "", "-5x", 0, "the rest is not examined"},
        {DKM_STRDIG, "", "", 0, "an empty field passes"},
        {DKM_STRDIG, "", "-", 0, "a lone minus passes"},
        {DKM_STRDIG, "", "x12", -1, "a letter first fails"},
        {DKM_STRDIG, "", "a7", -1, "a7 fails"},
        {DKM_STRXDIG, "", "0x1f", 0, "hex digit after 0x"},
        {DKM_STRXDIG, "", "0xg", -1, "no hex digit after 0x"},
        {DKM_STRXDIG, "", "0x", 0, "two characters pass"},
        {DKM_STRSTR, "Disk", "DiskRead", 0, "contains Disk"},
        {DKM_STRSTR, "Disk", "FileRead", -1, "no Disk"},
        {DKM_STRCHR, "(", "(1500", 0, "contains ("},
        {DKM_STRCHR, "(", "[0]", -1, "no ("},
        {DKM_STRCMP, "C", "C", 0, "equal"},
        {DKM_STRCMP, "C", "CC", -1, "not equal"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        // The braces leave val empty because it is an array inside the rule; snprintf then copies
        // the row's text into it, bounded by its size and with a terminator. Digit rows carry no
        // text.
        dkm_tokenizer_rules_t rule{row.type, nullptr, ""};
        std::snprintf(rule.val, sizeof rule.val, "%s", row.val);
        EXPECT_EQ(row.expected, token_validate(row.token, 1, rule));
    }
}

TEST(TokenValidate, RejectsMissingTokenAndUnknownType) {
    dkm_tokenizer_rules_t rule{DKM_STRDIG, nullptr, ""};
    EXPECT_EQ(-1, token_validate(nullptr, 1, rule));
    // The token "1" passes the digit rule, so the -1 expected here can come only from the unknown
    // type.
    rule.type = static_cast<DKM_TOKEN_TYPE_T>(9);
    EXPECT_EQ(-1, token_validate("1", 1, rule));
}

// Both checks compare the whole text, with case: "C" passes while "c" and "CC" fail, and "WSM"
// fails although it begins with the accepted "WS".
TEST(BlktraceRules, AcceptOnlyInsertIssueCompleteAndPlainReadWrite) {
    for (const char* a : {"C", "D", "I"}) EXPECT_EQ(0, blktrace_cmp_state_type(a)) << a;
    for (const char* a : {"Q", "G", "M", "P", "U", "c", "CC", ""})
        EXPECT_EQ(-1, blktrace_cmp_state_type(a)) << a;
    for (const char* e : {"R", "RS", "RB", "W", "WS", "WB"}) EXPECT_EQ(0, blktrace_cmp_event_type(e)) << e;
    for (const char* e : {"RA", "RM", "WFS", "FWS", "WSM", "D", "N", "WM", ""})
        EXPECT_EQ(-1, blktrace_cmp_event_type(e)) << e;
}

// In "  8,0   0  1 " the two leading spaces and the runs between fields yield no empty fields, and
// the trailing space yields none after "1". The comma stays in "8,0" because the delimiter here is
// the space. Once the text is used up, repeated calls keep returning null.
TEST(CutField, KeepingSpacesTreatsRunsOfDelimitersAsOne) {
    char text[] = "  8,0   0  1 ";
    char* cursor = text;
    EXPECT_STREQ("8,0", dkm_cut_field(&cursor, ' ', nullptr, dkm_field_spaces::keep));
    EXPECT_STREQ("0", dkm_cut_field(&cursor, ' ', nullptr, dkm_field_spaces::keep));
    EXPECT_STREQ("1", dkm_cut_field(&cursor, ' ', nullptr, dkm_field_spaces::keep));
    EXPECT_EQ(nullptr, dkm_cut_field(&cursor, ' ', nullptr, dkm_field_spaces::keep));
    EXPECT_EQ(nullptr, dkm_cut_field(&cursor, ' ', nullptr, dkm_field_spaces::keep));
}

TEST(CopyItem, KeepsAtMost63Characters) {
    dkm_item_t item;
    std::string longField(100, 'x');
    // Of the 100 characters 63 are kept. The comparison below reads the item up to its terminator,
    // so it also fails if the cut text is not terminated.
    dkm_copy_item_n(item, longField.c_str(), longField.size());
    EXPECT_EQ(std::string(63, 'x'), item);
}

}  // namespace

namespace {

TEST(CutField, RemovesWhitespaceInsideTheFieldInOnePass) {
    char text[] = ",, 8,0\t,  (  1500) [x]\n";
    char* cursor = text;
    size_t length = 0;
    // The length is that of the cleaned field: " 8" is two characters in the text but counts as 1.
    // Likewise "  (  1500) [x]" and its newline shrink to the nine characters of "(1500)[x]".
    EXPECT_STREQ("8", dkm_cut_field(&cursor, ',', &length));
    EXPECT_EQ(1u, length);
    EXPECT_STREQ("0", dkm_cut_field(&cursor, ',', &length));
    EXPECT_STREQ("(1500)[x]", dkm_cut_field(&cursor, ',', &length));
    EXPECT_EQ(9u, length);
    EXPECT_EQ(nullptr, dkm_cut_field(&cursor, ',', &length));
}

TEST(Decimal, ReadsLikeAtollAndSaturates) {
    struct Row {
        const char* text;
        long long expected;
    } rows[] = {
        {"0", 0},
        {"42", 42},
        {"-7", -7},
        {"+5", 5},
        {"12ab", 12},
        {"0.006670239", 0},
        {"", 0},
        {"-", 0},
        {"x1", 0},
        {"123456789012", 123456789012LL},
        {"9223372036854775807", LLONG_MAX},
        {"99999999999999999999", LLONG_MAX},
        {"-9223372036854775808", LLONG_MIN},
        {"-99999999999999999999", LLONG_MIN},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.expected, dkm_decimal(row.text));
        // C leaves the result of atoll undefined outside the range of long long. The two rows of
        // twenty nines agree where the library's atoll clamps as strtoll does, which glibc's does.
        EXPECT_EQ(std::atoll(row.text), dkm_decimal(row.text));
    }
}

}  // namespace

namespace {

// The reference result: parse as double, multiply, and let the cast drop the fraction toward zero,
// so "-0.5" gives -500 and "0.006670239" gives 6. The product must fit in S64, which is why larger
// values have a table of their own below.
S64 viaStrtod(const char* text) {
    return static_cast<S64>(std::strtod(text, nullptr) * 1000.0);
}

// The function has to reproduce the rounding of the double product, not the exact decimal value.
// "1.001" is stored slightly below 1.001, its product is 1000.9999999999999, and the expected
// result is therefore 1000, not 1001.
TEST(SecondsToMs, EqualsTruncatedDoubleProduct) {
    const char* rows[] = {"0.000000000",
                          "0.006670239",
                          "1.001000000",
                          "1.001",
                          "12.345678901",
                          "0.999999999",
                          "4.000999999",
                          "4.000000001",
                          "999999.999999999",
                          "1000000.5",
                          "7",
                          "-0.5",
                          "+1.5",
                          "1.2",
                          "3.14159265358979",
                          "0.0005",
                          "12ab.5",
                          "1.00x",
                          "",
                          "."};
    for (const char* text : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(viaStrtod(text), dkm_seconds_to_ms(text));
    }
    // Beyond the 64-bit range the cast would be undefined: the value saturates.
    const struct {
        const char* text;
        S64 expected;
    } limits[] = {
        {"-9e99.", LLONG_MIN},
        {"9e99.", LLONG_MAX},
        {"inf.", LLONG_MAX},
        {"-inf.", LLONG_MIN},
        {"nan.", LLONG_MIN},
        {"9223372036854775.808", LLONG_MAX},
        {"-9223372036854775.808", LLONG_MIN},
    };
    // 9223372036854775.808 seconds are 2^63 ms, one more than LLONG_MAX, while the negative value
    // is exactly LLONG_MIN. NaN has no order, so its result is fixed by the table: the minimum.
    for (const auto& row : limits) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.expected, dkm_seconds_to_ms(row.text));
    }
    // Random time stamps as blkparse prints them (seconds and 9 fraction digits).
    unsigned seed = 12345;
    char text[32];
    for (int i = 0; i < 200000; ++i) {
        // Unsigned arithmetic wraps, so the fixed seed gives the same sequence on each run. The
        // shifts below drop the low bits, which repeat with short periods in a generator of this
        // kind.
        seed = seed * 1103515245u + 12345u;
        unsigned whole = (seed >> 8) % (i % 2 ? 1000u : 2000000u);
        seed = seed * 1103515245u + 12345u;
        unsigned frac = (seed >> 2) % 1000000000u;
        // The division clears everything below a millisecond: 123456789 becomes 123000000. Odd
        // multiples of 7 then add 999999, giving 123999999, the last nanosecond before the next
        // millisecond, where a rounding difference would show.
        if (i % 7 == 0) frac = frac / 1000000 * 1000000 + (i % 14 ? 999999 : 0);  // near whole milliseconds
        std::snprintf(text, sizeof text, "%u.%09u", whole, frac);
        ASSERT_EQ(viaStrtod(text), dkm_seconds_to_ms(text)) << text;
    }
}

}  // namespace
