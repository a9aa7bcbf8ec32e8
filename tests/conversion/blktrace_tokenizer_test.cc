// blkparse -t lines: which lines yield records, the record fields, and the
// latency sums gathered from insert, issue and completion lines.
#include <string>
#include <vector>

#include "conversion/tokenizer_fixture.h"
#include "ksq_trace.h"
#include "test_support.h"

namespace {

using BlktraceTokenizer = TokenizerTest;

// One blkparse line with the result `feed` must return for it; `note` only labels a failing row.
// The two table tests that use it feed all rows to one fixture object, so tokenizer state runs on
// from row to row.
struct LineRow {
    const char* line;
    dkm_tokenize_result_t expected;
    const char* note;
};

TEST_F(BlktraceTokenizer, AcceptsOnlyCompletionsOfPlainReadsAndWrites) {
    const LineRow rows[] = {
        {"  8,0    0        5     0.006670239  4000  C   R 64 + 8 ( 6664039) [0]\n", DKM_TOKENIZE_RECORD,
         "read completion"},
        {"  8,16   1        5     0.011125896  4001  C  WS 0 + 1 ( 1619240) [0]\n", DKM_TOKENIZE_RECORD,
         "sync write completion"},
        {"  8,0    0        1     0.000000000  4000  Q   R 64 + 8 [(null)]\n", DKM_TOKENIZE_NO_RECORD,
         "queue"},
        {"  8,0    0        2     0.000000700  4000  G   R 64 + 8 [unknown]\n", DKM_TOKENIZE_NO_RECORD,
         "get request"},
        {"  8,1    1       11     0.037598003  4001  M   W 97 + 8 [unknown]\n", DKM_TOKENIZE_NO_RECORD,
         "merge"},
        {"  8,0    0        3     0.000002200  4000  I   R 64 + 8 (    1500) [unknown]\n",
         DKM_TOKENIZE_NO_RECORD, "insert"},
        {"  8,0    0        4     0.000006200  4000  D   R 64 + 8 (    4000) [unknown]\n",
         DKM_TOKENIZE_NO_RECORD, "issue"},
        {"  8,0    1        5     0.029641340  4003  C WFS 0 + 1 ( 7315367) [0]\n", DKM_TOKENIZE_NO_RECORD,
         "flush/FUA"},
        {"  8,0    1        5     0.029641340  4003  C WSM 0 + 1 ( 7315367) [0]\n", DKM_TOKENIZE_NO_RECORD,
         "metadata write"},
        {"  8,16   0        5     0.033063392  4000  C  RM 0 + 8 ( 1561911) [0]\n", DKM_TOKENIZE_NO_RECORD,
         "metadata read"},
        {"  8,0    0        5     0.021319264  4002  C  RA 2048 + 1 ( 8553358) [0]\n", DKM_TOKENIZE_NO_RECORD,
         "read-ahead"},
        {"  8,0    1       10     0.037597903  4001  C   D 96 + 1 ( 2117052) [0]\n", DKM_TOKENIZE_NO_RECORD,
         "discard"},
        {"  8,1    0       10     0.021319264  4002  C   R 2048 + 1 ( 8553358) [0]\n", DKM_TOKENIZE_NO_RECORD,
         "partition not mapped"},
        {"  8,0    0        5     0.006670239  4000  C   R 72 + 8 [0]\n", DKM_TOKENIZE_NO_RECORD,
         "no elapsed time (plain blkparse) and no issue line of its request"},
        {"  8,0    1        2     0.001183504    89  C  WS 0 (  427266) [0]\n", DKM_TOKENIZE_NO_RECORD,
         "a write without data (a flush's)"},
        {"CPU0 (sda):\n", DKM_TOKENIZE_END, "per-CPU summary ends the events"},
        {"Total (sda):\n", DKM_TOKENIZE_NO_RECORD, "other summary line"},
        {" Reads Queued:           5,     3076KiB\t Writes Queued:           0,        0KiB\n",
         DKM_TOKENIZE_NO_RECORD, "summary row"},
        {"\n", DKM_TOKENIZE_NO_RECORD, "empty line"},
        {"  8,0\n", DKM_TOKENIZE_NO_RECORD, "too few fields"},
        {"  8,0    0        5     0.006670239  4000  C   R 64 +\n", DKM_TOKENIZE_NO_RECORD,
         "fields stop before the count"},
        {"  x8,0    0        5     0.006670239  4000  C   R 64 + 8 ( 1) [0]\n", DKM_TOKENIZE_NO_RECORD,
         "major not a number"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        EXPECT_EQ(row.expected, feed(blktrace_tokenize, row.line));
    }
}

// The 3 passed to `feed` picks the record slot, and `rec(3)` reads the same slot back. The values
// are chosen so that units and widths show: the time stamp is in seconds, the elapsed time in
// nanoseconds, and the sector needs more than 32 bits.
TEST_F(BlktraceTokenizer, FillsCompletionRecordWithIssueTime) {
    ASSERT_EQ(DKM_TOKENIZE_RECORD,
              feed(blktrace_tokenize,
                   "  8,16   1       42    12.345678901  777  C  WB 123456789012 + 16 (  345678) [0]\n", 3));
    const dkm_io_record_t& r = rec(3);
    // The device id is the index of the mapped device, not its major or minor number: 8,0 is 0 and
    // 8,16 is 1.
    EXPECT_EQ(1, r.device_id);
    EXPECT_EQ(1, r.cpu);
    EXPECT_EQ(12345u, r.start_time);  // 12345.678 ms minus 0 ms service, truncated
    EXPECT_EQ(345u, r.service_time);  // µs
    EXPECT_EQ(777u, r.process_id);
    // Only the direction letter of the RWBS field is kept, so WB is stored as W.
    EXPECT_EQ('W', r.event_type);
    EXPECT_EQ(123456789012ull, r.start_lba);
    EXPECT_EQ(16u, r.number_of_blocks);
    EXPECT_EQ(0, r.QD);
    // The name is the four-letter text NULL, not a null pointer.
    EXPECT_STREQ("NULL", r.process_name);
    // Latency buckets go by the whole second of the completion's time stamp: 12.345678901 s falls
    // in bucket 12, which then is also the highest one used.
    EXPECT_EQ(1u, bucket(12).dkm_no_ios_in_bucket);
    EXPECT_EQ(12u, dkm_max_latency_bucket_used);
}

// A completion that shows no elapsed time (plain blkparse text, a capture of
// issues and completions only) is timed from its request's issue line: the
// latest one of its device and sector not completed since.
TEST_F(BlktraceTokenizer, ACompletionWithoutElapsedTimeIsTimedFromItsIssue) {
    struct Row {
        std::vector<const char*> lines;  // the last one is the completion
        dkm_tokenize_result_t expected;
        U64 service_us;  // of the record
        U64 host_us;     // host side added to the completion's bucket
        const char* note;
    };
    const Row rows[] = {
        {{"  8,0 0 1 1.000000000 7 D W 64 + 8 [fio]\n", "  8,0 0 2 1.000250500 0 C W 64 + 8 [0]\n"},
         DKM_TOKENIZE_RECORD,
         250,
         0,
         "issue and completion only: C - D, truncated to µs"},
        {{"  8,0 0 1 1.000000000 7 G W 64 + 8 [fio]\n", "  8,0 0 2 1.000100000 7 D W 64 + 8 [fio]\n",
          "  8,0 0 3 1.000500000 0 C W 64 + 8 [0]\n"},
         DKM_TOKENIZE_RECORD,
         400,
         100,
         "plain blkparse text: the host side from the get-request"},
        {{"  8,0 0 1 1.000000000 7 D W 64 + 8 [fio]\n",
          "  8,0 0 2 1.000500000 0 C W 64 + 8 (    1000) [0]\n"},
         DKM_TOKENIZE_RECORD,
         1,
         0,
         "a completion's own elapsed time is kept"},
        {{"  8,0 0 1 1.000000000 7 D W 64 + 8 [fio]\n", "  8,0 0 2 1.000200000 7 D W 64 + 8 [fio]\n",
          "  8,0 0 3 1.000500000 0 C W 64 + 8 [0]\n"},
         DKM_TOKENIZE_RECORD,
         300,
         0,
         "a request issued again: from its latest issue"},
        {{"  8,0 0 1 1.000500000 0 C W 64 + 8 [0]\n"}, DKM_TOKENIZE_NO_RECORD, 0, 0, "no issue line"},
        {{"  8,0 0 1 1.000000000 7 D W 64 + 8 [fio]\n", "  8,0 0 2 1.000200000 0 C W 64 + 8 [0]\n",
          "  8,0 0 3 1.000500000 0 C W 64 + 8 [0]\n"},
         DKM_TOKENIZE_NO_RECORD,
         0,
         0,
         "its issue was completed already"},
        {{"  8,16 0 1 1.000000000 7 D W 64 + 8 [fio]\n", "  8,0 0 2 1.000500000 0 C W 64 + 8 [0]\n"},
         DKM_TOKENIZE_NO_RECORD,
         0,
         0,
         "the issue of another device's sector"},
        {{"  8,0 0 1 5.000000000 7 D W 64 + 8 [fio]\n", "  8,0 0 2 4.000000000 0 C W 64 + 8 [0]\n"},
         DKM_TOKENIZE_NO_RECORD,
         0,
         0,
         "an issue later than the completion"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TearDown();
        SetUp();
        S32 result = DKM_TOKENIZE_NO_RECORD;
        for (const char* line : row.lines) result = feed(blktrace_tokenize, line);
        EXPECT_EQ(row.expected, result);
        if (result != DKM_TOKENIZE_RECORD) {
            EXPECT_EQ(1u, dkm_account_lines(DKM_LINE_NO_ELAPSED));
            continue;
        }
        EXPECT_EQ(row.service_us, rec().service_time);
        EXPECT_EQ(64u, rec().start_lba);
        EXPECT_EQ(1000u, rec().start_time);  // ms: the completion's time less its service time
        EXPECT_EQ(row.host_us, bucket(1).dkm_cpu_side_latency);
        EXPECT_EQ(row.service_us, bucket(1).dkm_disk_side_latency);
    }
}

// The issue time is the completion time minus the service time, in milliseconds. With 2000000 ns
// of service, 2.5 s gives 2500 - 2 = 2498, while 0.0005 s would give an issue time before zero and
// is dropped.
TEST_F(BlktraceTokenizer, SubtractsServiceTimeAndDiscardsNegativeIssueTimes) {
    ASSERT_EQ(DKM_TOKENIZE_RECORD,
              feed(blktrace_tokenize, "  8,0 0 1 2.500000000 1 C R 8 + 8 ( 2000000) [0]\n"));
    EXPECT_EQ(2498u, rec().start_time);
    EXPECT_EQ(DKM_TOKENIZE_NO_RECORD,
              feed(blktrace_tokenize, "  8,0 0 1 0.000500000 1 C R 8 + 8 ( 2000000) [0]\n"));
    // The count of 1 belongs to the first line, completed at 2.5 s. The dropped line would have
    // landed in bucket 0.
    EXPECT_EQ(1u, bucket(2).dkm_no_ios_in_bucket);
    EXPECT_EQ(0u, bucket(0).dkm_no_ios_in_bucket) << "a discarded completion adds no latency";
}

// A time stamp beyond the 64-bit range of milliseconds saturates; such a
// line, or one whose issue time would leave that range, gives no record.
TEST_F(BlktraceTokenizer, DiscardsCompletionsWithoutASoundIssueTime) {
    // Saturated high minus 2 ms would still fit in 64 bits, so that row shows that a saturated
    // stamp is refused by itself. In the overflow row the stamp is 9223372000000000000 ms, about
    // 3.7e10 below the limit, and subtracting the negative service time adds about 9.2e12. The
    // last row has the same service time but a stamp of 1000 ms, so the difference fits and a
    // record results.
    const LineRow rows[] = {
        {"  8,0 0 1 -9e99. 1 C R 8 + 8 ( 2000000) [0]\n", DKM_TOKENIZE_NO_RECORD,
         "saturated low, positive service time"},
        {"  8,0 0 1 9e99. 1 C R 8 + 8 ( -9000000000000000000) [0]\n", DKM_TOKENIZE_NO_RECORD,
         "saturated high, negative service time"},
        {"  8,0 0 1 9e99. 1 C R 8 + 8 ( 2000000) [0]\n", DKM_TOKENIZE_NO_RECORD, "saturated high"},
        {"  8,0 0 1 nan. 1 C R 8 + 8 ( 2000000) [0]\n", DKM_TOKENIZE_NO_RECORD, "not a number"},
        {"  8,0 0 1 9223372000000000. 1 C R 8 + 8 ( -9223372036854775808) [0]\n", DKM_TOKENIZE_NO_RECORD,
         "difference overflows"},
        {"  8,0 0 1 1.000000000 1 C R 8 + 8 ( -9223372036854775808) [0]\n", DKM_TOKENIZE_RECORD,
         "large negative service time"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        EXPECT_EQ(row.expected, feed(blktrace_tokenize, row.line));
    }
}

// Insert and issue lines give no record but add their elapsed times, cut to whole µs, to running
// sums shared by the mapped devices. The next completion moves these sums into its bucket,
// whichever device it is for.
TEST_F(BlktraceTokenizer, CompletionCarriesHostDelaysSinceThePreviousCompletion) {
    EXPECT_EQ(DKM_TOKENIZE_NO_RECORD,
              feed(blktrace_tokenize, "  8,0 0 1 1.000000000 11 I R 8 + 8 ( 1000) [a]\n"));
    EXPECT_EQ(DKM_TOKENIZE_NO_RECORD,
              feed(blktrace_tokenize, "  8,16 1 2 1.000000000 12 I W 8 + 8 ( 3000) [a]\n"));
    EXPECT_EQ(DKM_TOKENIZE_NO_RECORD,
              feed(blktrace_tokenize, "  8,0 0 3 1.000000000 11 D R 8 + 8 ( 2000) [a]\n"));
    EXPECT_EQ(DKM_TOKENIZE_NO_RECORD,
              feed(blktrace_tokenize, "  8,1 0 3 1.000000000 13 I R 8 + 8 ( 9000) [a]\n"));
    EXPECT_EQ(DKM_TOKENIZE_RECORD,
              feed(blktrace_tokenize, "  8,0 0 4 1.000000000 11 C R 8 + 8 ( 5000) [0]\n"));
    // 1 µs and 3 µs from the inserts on 8,0 and 8,16 plus 2 µs from the issue make 6. The 9 µs
    // insert on unmapped 8,1 must stay out.
    EXPECT_EQ(6u, bucket(1).dkm_cpu_side_latency);
    EXPECT_EQ(5u, bucket(1).dkm_disk_side_latency);
    EXPECT_EQ(11u, bucket(1).dkm_total_latency);
    // The completion has to clear the running sums, or the next one would count the same delays
    // again.
    EXPECT_EQ(0u, dkm_delay_insert + dkm_delay_dispath + dkm_delay_disk_complete);
    // Processes 11 and 12 count; 13 appears only on the unmapped device, and the issue repeats 11.
    EXPECT_EQ(2, dkm_get_total_trace_pid()) << "inserts of mapped devices record their process ids";
}

}  // namespace

namespace {

// Lines of current kernels: what each line counts as, and the host side of
// requests that blk-mq issued without an insert line.
using BlktraceAccount = TokenizerTest;

// One line and the account class whose counter it must raise by one.
struct ClassRow {
    const char* line;
    dkm_line_class_t cls;
    const char* note;
};

TEST_F(BlktraceAccount, EveryLineCountsInOneClass) {
    const ClassRow rows[] = {
        {"  8,0 0 5 0.006670239 4000 C R 64 + 8 ( 6664039) [0]\n", DKM_LINE_RECORD, "read completion"},
        {"  8,0 0 1 0.000000000 4000 Q R 64 + 8 [fio]\n", DKM_LINE_OTHER_EVENT, "queue"},
        {"  8,0 0 1 0.000000000 4000 A W 5000 + 8 <- (8,2) 1000\n", DKM_LINE_OTHER_EVENT, "remap"},
        {"  8,0 0 2 0.000000700 4000 G R 64 + 8 [fio]\n", DKM_LINE_GET, "get-request"},
        {"  8,0 0 2 0.000000700 4000 G FN [fio]\n", DKM_LINE_OTHER_EVENT, "get-request of an empty flush"},
        {"  8,0 0 3 0.000002200 4000 I R 64 + 8 ( 1500) [fio]\n", DKM_LINE_LATENCY, "insert"},
        {"  8,0 0 3 0.000002200 4000 I RA 64 + 8 ( 1500) [fio]\n", DKM_LINE_OTHER_EVENT,
         "insert of read-ahead"},
        {"  8,0 0 5 0.021319264 4002 C RA 2048 + 256 ( 8553358) [0]\n", DKM_LINE_RWBS_SKIPPED, "read-ahead"},
        {"  8,0 0 11 0.000606200 104 C FN 0 ( 100000) [0]\n", DKM_LINE_RWBS_SKIPPED, "empty flush"},
        {"  8,1 0 5 0.021319264 4002 C R 2048 + 1 ( 8553358) [0]\n", DKM_LINE_UNMAPPED,
         "partition not listed"},
        {"  8,1 0 5 0.021319264 4002 Q R 2048 + 1 [fio]\n", DKM_LINE_UNMAPPED, "any line of it"},
        {"  8,0 0 5 0.000500000 1 C R 8 + 8 ( 2000000) [0]\n", DKM_LINE_NEGATIVE_ISSUE,
         "negative issue time"},
        {"  8,0 0 5 0.006670239 4000 C R 64 + 8 [0]\n", DKM_LINE_NO_ELAPSED,
         "completion without elapsed time"},
        {"  8,0 0 6 0.000206200 103 D R 3000 + 8 [(null)]\n", DKM_LINE_ISSUE_UNTIMED,
         "issue blkparse never tracked"},
        {"  8,0 0 4 0.000006200 4000 D R 777 + 8 ( 6200) [fio]\n", DKM_LINE_ISSUE_UNTIMED,
         "issue of nothing seen"},
        {"  8,0 0 2 0.001183504 89 C WS 0 ( 427266) [0]\n", DKM_LINE_NO_DATA,
         "a write without data (a flush's)"},
        {"  8,0 0 2 0.001183504 89 C WS 0 [0]\n", DKM_LINE_NO_DATA, "the same in plain blkparse text"},
        {"  8,0 0 5 0.006670239 4000 C R 64 +\n", DKM_LINE_MALFORMED, "cut short"},
        {"  8,0 0 5 0.006670239 4000 C R? 64 + 8 ( 1) [0]\n", DKM_LINE_MALFORMED, "garbage RWBS"},
        {"Total (sda):\n", DKM_LINE_MALFORMED, "summary text"},
        {"CPU0 (sda):\n", DKM_LINE_SUMMARY, "per-CPU summary"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        U64 before = dkm_account_lines(row.cls);
        (void)feed(blktrace_tokenize, row.line);
        EXPECT_EQ(before + 1, dkm_account_lines(row.cls));
    }
}

// The time from the get-request at 0.249886500 to the issue at 0.249893575 is 7075 ns, which
// counts as 7 µs. The elapsed time printed on the issue, 249893575 ns, equals its own time stamp
// and would add 249893 µs if it were believed.
TEST_F(BlktraceAccount, IssueWithoutInsertIsTimedFromItsGetRequest) {
    // blk-mq direct issue: blkparse prints a meaningless elapsed time on D.
    EXPECT_EQ(DKM_TOKENIZE_NO_RECORD,
              feed(blktrace_tokenize, "259,0 0 1 0.249886500 7101 G R 605917736 + 8 [fio]\n"));
    EXPECT_EQ(DKM_TOKENIZE_NO_RECORD,
              feed(blktrace_tokenize, "  8,0 0 1 0.249886500 7101 G R 605917736 + 8 [fio]\n"));
    EXPECT_EQ(DKM_TOKENIZE_NO_RECORD,
              feed(blktrace_tokenize, "  8,0 0 2 0.249893575 7102 D R 605917736 + 8 (249893575) [fio]\n"));
    EXPECT_EQ(DKM_TOKENIZE_RECORD,
              feed(blktrace_tokenize, "  8,0 0 3 0.249990000 0 C R 605917736 + 8 ( 96425) [0]\n"));
    EXPECT_EQ(7u, bucket(0).dkm_cpu_side_latency) << "7075 ns from G to D, truncated to µs";
    EXPECT_EQ(96u, bucket(0).dkm_disk_side_latency);
    // The lines carry three different process ids, 7101, 7102 and 0, yet only one may be recorded.
    EXPECT_EQ(1, dkm_get_total_trace_pid()) << "the get-request's process stands for the submitter";
    EXPECT_EQ(nullptr, dkm_request_find(0, 605917736)) << "the completion ends the request";
}

// When an insert was seen, the issue's printed elapsed time is used and the get-request is not.
// The numbers tell the two apart: 1500 ns and 7500 ns truncate to 1 + 7 = 8 µs, while get-request
// to issue is 9000 ns and would give 9.
TEST_F(BlktraceAccount, IssueAfterInsertKeepsItsElapsedTime) {
    EXPECT_EQ(DKM_TOKENIZE_NO_RECORD, feed(blktrace_tokenize, "  8,0 0 1 1.000000000 11 G R 8 + 8 [a]\n"));
    EXPECT_EQ(DKM_TOKENIZE_NO_RECORD,
              feed(blktrace_tokenize, "  8,0 0 2 1.000001500 11 I R 8 + 8 ( 1500) [a]\n"));
    EXPECT_EQ(DKM_TOKENIZE_NO_RECORD,
              feed(blktrace_tokenize, "  8,0 0 3 1.000009000 11 D R 8 + 8 ( 7500) [a]\n"));
    EXPECT_EQ(DKM_TOKENIZE_RECORD,
              feed(blktrace_tokenize, "  8,0 0 4 1.000100000 11 C R 8 + 8 ( 91000) [0]\n"));
    EXPECT_EQ(8u, bucket(1).dkm_cpu_side_latency) << "1 µs insert + 7 µs issue, each truncated";
    // A wrapped elapsed time on an issue without insert or get-request adds nothing.
    EXPECT_EQ(DKM_TOKENIZE_NO_RECORD,
              feed(blktrace_tokenize,
                   "  8,0 0 11 1.001594290 7101 D R 895327928 + 8 (18446744073703844428) [fio]\n"));
    // Host delays reach a bucket only with a completion, so this line is needed before the sum can
    // show that the issue added nothing. Read as a signed number, its elapsed time would be
    // -5707188 ns.
    EXPECT_EQ(DKM_TOKENIZE_RECORD,
              feed(blktrace_tokenize, "  8,0 0 12 1.002000000 0 C R 895327928 + 8 ( 1000) [0]\n"));
    // This completion also falls in second 1, so an added delay would change the same bucket's 8.
    EXPECT_EQ(8u, bucket(1).dkm_cpu_side_latency);
}

// Counting and logging are separate: each of the 51 lines on unlisted devices raises the counter,
// but a device is written to the log only the first time. A queue line triggers the entry just as
// a completion does.
TEST_F(BlktraceAccount, UnlistedDeviceIsLoggedOncePerDevice) {
    dkmtest::TempDir dir;
    std::string log = dir.file("dkmp.log");
    // The log must be open before the first line is fed, since the single entry per device is
    // written then.
    ksq_trace_init(1);
    ASSERT_EQ(0, ksq_trace_set_file(log.c_str()));
    for (int i = 0; i < 50; ++i) (void)feed(blktrace_tokenize, "  8,32 0 5 0.1 1 C R 8 + 8 ( 1000) [0]\n");
    (void)feed(blktrace_tokenize, "  8,48 0 5 0.1 1 Q R 8 + 8 [a]\n");
    ksq_trace_reset_for_test();  // flushes and closes the log
    std::string text = dkmtest::readFile(log);
    // Read after the log reset, which must leave the line account untouched.
    EXPECT_EQ(51u, dkm_account_lines(DKM_LINE_UNMAPPED));
    auto count = [&text](const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    // The line feed in the search text makes the whole device number match, so 8,32 is not found
    // in a longer number such as 8,320.
    EXPECT_EQ(1u, count("Empty search 8,32\n")) << text;
    EXPECT_EQ(1u, count("Empty search 8,48\n")) << text;
}

}  // namespace
