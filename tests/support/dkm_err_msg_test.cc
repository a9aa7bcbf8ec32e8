// Failure codes and their operator messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dkm_err.h"
#include "ksq_reset.h"

namespace {

dkm_err_codes_t code(int value) {
    return static_cast<dkm_err_codes_t>(value);
}

TEST(ErrMsgTable, YieldsNothingUntilFilledAndTheSameTextsAfterRefilling) {
    ksq_infra_reset_for_test();  // the table is process-wide: start from an empty one
    for (int c = 0; c < 500; ++c) ASSERT_EQ(dkm_get_err_string(code(c)), nullptr) << "code " << c;
    dkm_init_errmsg_table();
    const char* first[37];
    for (int c = 0; c <= 36; ++c) first[c] = dkm_get_err_string(code(c));
    dkm_init_errmsg_table();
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

// The bytes the operator (and scripts reading the output) have always seen:
// version, build number and code run together, then a blank and the message.
TEST(ErrorLine, IsTheVersionTheCodeAndItsMessage) {
    dkm_init_errmsg_table();
    struct Row {
        int code;
        const char* line;
        const char* note;
    };
    static const Row rows[] = {
        {1, "ERROR:DKM.v1.1.02001 Invalid device list\n\n", "one-digit code"},
        {12, "ERROR:DKM.v1.1.020012 File Creation error\n\n", "two-digit code"},
        {27, "ERROR:DKM.v1.1.020027 Restart the tool \n\n", "message with a blank before its line feed"},
        {22, "ERROR:DKM.v1.1.020022 \n", "code without a message"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        dkm_print_error_line(out, row.code);
        std::rewind(out);
        char text[256] = {};
        const size_t n = std::fread(text, 1, sizeof text - 1, out);
        std::fclose(out);
        EXPECT_EQ(std::string(text, n), row.line);
    }
}

}  // namespace
