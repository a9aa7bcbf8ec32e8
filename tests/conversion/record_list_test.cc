// The line loop: batch hand-offs to the writer, end of input, interruption,
// throttle pauses. Hand-offs are observed through the level-4 log.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "conversion/conversion_fixture.h"
#include "dkm_err.h"
#include "dkm_profiler_reader_priv.h"
#include "dkm_profiler_writer.h"
#include "ksq_cli_exit_criteria.h"
#include "ksq_trace.h"

namespace {

using dkmtest::ConversionTest;
using dkmtest::Request;

// Builds n completed reads that the tokenizer accepts. Sectors advance by 8 and 50 lines share a
// second: line index 49 is at second 0, index 50 at second 1 and sector 400. With lastNewline
// false only the final newline is dropped.
std::string completions(int n, bool lastNewline = true) {
    std::string text;
    char line[160];
    for (int i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, "  8,0 0 %d %d.000000000 100 C R %d + 8 ( 1000) [0]\n", i + 1,
                      i / 50, i * 8);
        text += line;
    }
    if (!lastNewline && !text.empty()) text.pop_back();
    return text;
}

class RecordList : public ConversionTest {
protected:
    void SetUp() override {
        ConversionTest::SetUp();
        start();
    }
    void TearDown() override {
        stop();
        ConversionTest::TearDown();
    }
    // A fresh log, working state, device map and profile.
    void start() {
        // The old log is removed first, or handOffs() would count the batches of an earlier run. A
        // failing ASSERT here leaves only start(), not the test that called it.
        std::remove("dkmp.log");
        ksq_trace_init(4);
        ASSERT_EQ(0, ksq_trace_set_file("dkmp.log"));
        dkm_conversion_reset();
        ASSERT_EQ(0, initialize_records());
        ASSERT_EQ(0, dkm_map_device(8, 0, 0));
        ASSERT_EQ(0, dkm_writer_vd_initialise(request_.get()));
    }
    void stop() {
        dkm_conversion_reset();
        ksq_trace_reset_for_test();
    }
    // Reads the text through an in-memory stream, opened read-only, so the const_cast leads to no
    // write. The tokenizer can be replaced by one that wraps the real one.
    S32 run(const std::string& text, dkm_tokenizer_t tokenize = blktrace_tokenize) {
        FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        S32 r = build_record_list(f, tokenize);
        std::fclose(f);
        return r;
    }
    // The hand-off sizes in order, read from the log's "<n> records written" lines.
    std::vector<int> handOffs() {
        // Tracing is reset before the log is read, so call this after the last run() that should
        // be counted.
        ksq_trace_reset_for_test();
        std::vector<int> sizes;
        std::string log = dkmtest::readFile("dkmp.log");
        for (size_t pos = 0; (pos = log.find(" records written", pos)) != std::string::npos; ++pos) {
            // pos is the space after the number, so the search for the space before it starts one
            // character earlier: in "... 100 records written" this cuts out "100".
            size_t start = log.rfind(' ', pos - 1) + 1;
            sizes.push_back(std::stoi(log.substr(start, pos - start)));
        }
        return sizes;
    }
    Request request_{{"sda"}, {10}, DKM_LINUX};
};

TEST_F(RecordList, HandsOverFullBatchesThenTheRest) {
    struct Row {
        int lines;
        std::vector<int> expected;
        const char* note;
    } rows[] = {
        {250, {100, 100, 50}, "250 records"},
        {200, {100, 100}, "exactly 200: no empty hand-off follows"},
        {1, {1}, "a single record"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        // SetUp() has already started once, and each row needs an empty log.
        stop();
        start();
        EXPECT_EQ(0, run(completions(row.lines)));
        EXPECT_EQ(row.expected, handOffs());
    }
}

// With 101 lines the unterminated one is alone in its batch, so losing it would leave just {100}.
TEST_F(RecordList, LastLineWithoutNewlineIsConverted) {
    EXPECT_EQ(0, run(completions(101, false)));
    EXPECT_EQ((std::vector<int>{100, 1}), handOffs());
}

TEST_F(RecordList, TraceWithoutConvertibleLineIsEmpty) {
    EXPECT_EQ(DKM_ERR_EMPTY_TRACE_FILE, run("  8,0 0 1 0.1 1 Q R 8 + 8 [a]\nnot a trace line\n"));
    EXPECT_EQ(DKM_ERR_EMPTY_TRACE_FILE, run(""));
    EXPECT_TRUE(handOffs().empty());
}

// The five completions after the CPU line are valid, so a hand-off of 8 would show that reading
// went on.
TEST_F(RecordList, SummaryEndsTheEvents) {
    std::string text = completions(3) + "CPU0 (sda):\n" + completions(5);
    EXPECT_EQ(0, run(text));
    EXPECT_EQ((std::vector<int>{3}), handOffs());
}

int gTokenized = 0;
// Raises the flag while the 150th record is being tokenized and still returns that record, so it
// belongs to the last batch: 100, then 50.
S32 interruptAfter150(U32 slot, dkm_item_t* items, S32 line) {
    S32 r = blktrace_tokenize(slot, items, line);
    if (r == DKM_TOKENIZE_RECORD && ++gTokenized == 150) ksq_set_cleanup_flag(1);
    return r;
}

TEST_F(RecordList, InterruptionHandsOverTheRecordsAlreadyBuilt) {
    gTokenized = 0;
    EXPECT_EQ(0, run(completions(400), interruptAfter150));
    EXPECT_EQ((std::vector<int>{100, 50}), handOffs());
}

int gPauses = 0;
void countPause(S32 ms) {
    EXPECT_EQ(50, ms);
    ++gPauses;
}

// Lines count even when they give no record: 45001 lines pass 20000 and 40000, hence two pauses.
// The one completion at the end keeps the result from being the empty-trace code.
TEST_F(RecordList, ThrottlePausesEvery20000Lines) {
    gPauses = 0;
    dkm_throttle_sleep = countPause;
    milisec = 50;
    std::string text;
    for (int i = 0; i < 45000; ++i) text += "x\n";
    text += completions(1);
    EXPECT_EQ(0, run(text));
    EXPECT_EQ(2, gPauses);

    gPauses = 0;
    // A pause length of 0 turns throttling off, so the hook must not be called at all.
    milisec = 0;
    EXPECT_EQ(0, run(text));
    EXPECT_EQ(0, gPauses);
}

}  // namespace
