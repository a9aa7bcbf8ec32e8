// Failure codes and their operator messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dkm_err.h"

namespace {

// Checks the lookup of failure messages: dkm_init_errmsg_table fills a table and
// dkm_get_err_string returns one of its entries, or a null pointer where there is no text. The
// tests that expect texts fill the table themselves, so they pass in whatever order they run.
// Plain integers go through this cast so that a row can also hold a value outside the table, such
// as -1 or 500.
dkm_err_codes_t code(int value) {
    return static_cast<dkm_err_codes_t>(value);
}

// The table is process-wide and never emptied again, so the empty table is
// looked at in a freshly started copy of this binary (the "threadsafe" style
// runs the statement in a new process that has run no other test).
TEST(ErrMsgTableDeathTest, YieldsNothingUntilFilled) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both conditions must hold: exit status 0 and the anchored stderr text. Without the leading
    // ^, a report such as "10 entries before filling" would match the pattern too.
    EXPECT_EXIT(
        {
            int filled = 0;
            for (int c = 0; c < 500; ++c) filled += dkm_get_err_string(code(c)) != nullptr;
            std::fprintf(stderr, "%d entries before filling", filled);
            std::_Exit(filled == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^0 entries before filling$");
}

TEST(ErrMsgTable, RefillingKeepsTheSameTexts) {
    dkm_init_errmsg_table();
    const char* first[37];
    for (int c = 0; c <= 36; ++c) first[c] = dkm_get_err_string(code(c));
    dkm_init_errmsg_table();
    // Both sides are character pointers, so EXPECT_EQ compares addresses and not characters. A
    // second fill that stored fresh copies would fail here even with equal wording. Codes 0, 22
    // and 28 have no text and compare null with null.
    for (int c = 0; c <= 36; ++c) EXPECT_EQ(dkm_get_err_string(code(c)), first[c]) << "code " << c;
}

TEST(ErrMsgTable, EveryCodeShowsItsOwnMessage) {
    dkm_init_errmsg_table();
    struct Row {
        int code;
        const char* text;
    };
    // Exact texts, including the blanks before the line feed of 20 and 27.
    static const Row rows[] = {
        {1, "Invalid device list\n"},
        {2, "Insufficient memory\n"},
        {3, "Invalid trace file\n"},
        {4, "Invalid proc file\n"},
        {5, "Internal Error Reader\n"},
        {6, "Internal Error Writer\n"},
        {7, "Unsupported OS\n"},
        {8, "Empty or Unsupported trace file\n"},
        {9, "Empty or Unsupported proc file\n"},
        {10, "proc file has duplicate entry\n"},
        {11, "Undefined Error\n"},
        {12, "File Creation error\n"},
        {13, "Trace Header Corrupted\n"},
        {14, "VD Header Corrupted\n"},
        {15, "No disk space\n"},
        {16, "Bad trace File format\n"},
        {17, "Check User INI file\n"},
        {18, "Failed to start Engine\n"},
        {19, "Unsupported Engine Parameter\n"},
        {20, "User limit on no: of DFF reached \n"},
        {21, "Max Engine capacity exceeded\n"},
        {23, "Check if IO is happening on device\n"},
        {24, "Check for root permissions\n"},
        {25, "File Header is Corrupted\n"},
        {26, "Profiler Aborted\n"},
        {27, "Restart the tool \n"},
        {29, "Output trace name invalid (max 64 characters. min 3 characters)\n"},
        {30, "Invalid User INI file\n"},
        {31, "Error in file deletion\n"},
        {32, "Cannot read varnel.dat !!! Program Exiting\n"},
        {33, "Corrupted varnel.dat !!! Program Exiting\n"},
        {34, "Please enter valid device capacity in GB\n"},
        {35, "Missing INI file\n"},
        {36, "Xperf fails with some error in auto mode, run Xperf manually\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        const char* text = dkm_get_err_string(code(row.code));
        // This has to stop the test, because building a std::string from a null pointer in the
        // next check is undefined. The std::string there makes the comparison go by content
        // instead of by address.
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), row.text);
    }
}

TEST(ErrMsgTable, CodesWithoutMessageOrOutsideTheTableYieldNothing) {
    dkm_init_errmsg_table();
    struct Row {
        int code;
        const char* note;
    };
    // The rows cover the gaps between texts and both sides of each limit: 37 follows the last text
    // at 36, 499 is the last valid index and 500 the first invalid one. The row with -1 needs a
    // lower bound check, since an upper bound alone would let it through as a signed index.
    static const Row rows[] = {
        {0, "success is not a failure code"},
        {22, "skip-run has no text"},
        {28, "abrupt cleanup has no text"},
        {37, "first unused entry"},
        {499, "last entry of the table"},
        {500, "just past the table"},
        {-1, "negative code"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        EXPECT_EQ(dkm_get_err_string(code(row.code)), nullptr);
    }
}

}  // namespace
