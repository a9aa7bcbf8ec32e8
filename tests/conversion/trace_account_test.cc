// The trace account: every line counted in one class, the operator's
// warnings (their order, wording and limits), the account saved with a batch
// and put back after that batch failed, and the account lines of the log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "conversion/conversion_fixture.h"
#include "dkm_request_table.h"
#include "dkm_trace_account.h"
#include "ksq_trace.h"

namespace {

// What a conversion of capture files reports to the account, by its counts.
dkm_capture_account_t captureFaults(U64 records, U64 lost, U64 damaged, U64 wrong_cpu, U64 untracked) {
    // The braces zero every field first, so the folder and the list of devices without files stay
    // empty and only the given counts can cause a warning.
    dkm_capture_account_t a{};
    a.records = records;
    a.lost = lost;
    a.damaged_files = damaged;
    a.wrong_cpu = wrong_cpu;
    a.untracked = untracked;
    // The example is filled in only along with a count, and the warning and the log quote it word
    // for word.
    if (wrong_cpu)
        std::snprintf(a.wrong_cpu_example, sizeof a.wrong_cpu_example,
                      "sda.blktrace.0 holds records of CPU 1");
    return a;
}

// Every class's count, in class order.
std::vector<U64> classCounts() {
    // A class's number is its index in the vector. Tests can therefore raise one expected entry
    // and compare the whole vector, which also shows a count that went to a wrong class.
    std::vector<U64> counts;
    counts.reserve(DKM_LINE_CLASSES);
    for (int c = 0; c < DKM_LINE_CLASSES; ++c)
        counts.push_back(dkm_account_lines(static_cast<dkm_line_class_t>(c)));
    return counts;
}

class TraceAccount : public dkmtest::ConversionTest {
protected:
    // The base fixture is set up first; the account is then reset for two Linux devices, so each
    // test begins with empty line counts.
    void SetUp() override {
        dkmtest::ConversionTest::SetUp();
        dkm_account_reset(DKM_LINUX, devList_, 2);
    }

    // The names are members, not locals of SetUp, so the pointers in devList_ stay valid for the
    // whole test, up to the log that prints a name. The place in the list is the device index:
    // dkm_account_record(1) counts for sdb.
    char sda_[4] = "sda";
    char sdb_[4] = "sdb";
    char* devList_[2] = {sda_, sdb_};
};

TEST_F(TraceAccount, EveryCallCountsItsLineInOneClass) {
    struct Row {
        std::function<void()> count;
        dkm_line_class_t cls;
        const char* note;
    };
    const Row rows[] = {
        {[] { dkm_account_line(DKM_LINE_GET); }, DKM_LINE_GET, "a line of a class"},
        {[] { dkm_account_record(1); }, DKM_LINE_RECORD, "a record"},
        {[] { dkm_account_record(DKM_MAX_DEVICES); }, DKM_LINE_RECORD,
         "a record of a device beyond the table"},
        {[] { dkm_account_rwbs_skipped("RA", 8); }, DKM_LINE_RWBS_SKIPPED,
         "a completion skipped for its RWBS"},
        {[] { (void)dkm_account_unmapped(8, 32); }, DKM_LINE_UNMAPPED, "a line of an unlisted device"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        // Taken anew for each row, because the counts of the earlier rows are still in the
        // account.
        std::vector<U64> expected = classCounts();
        ++expected[row.cls];
        row.count();
        EXPECT_EQ(expected, classCounts());
    }
}

TEST_F(TraceAccount, HoldsLinesOnlyOnceALineIsCounted) {
    EXPECT_FALSE(dkm_account_has_lines());
    // Completions have a counter apart from the line classes; it serves as the total in the
    // warning about request types. The line of a completion is counted by a separate call.
    dkm_account_completion();
    dkm_account_unread_lines(5);
    EXPECT_FALSE(dkm_account_has_lines()) << "a completion and the lines after the summary are no lines read";
    dkm_account_line(DKM_LINE_SUMMARY);
    EXPECT_TRUE(dkm_account_has_lines());
}

TEST_F(TraceAccount, ResetEmptiesTheCountsAndKeepsTheLostEvents) {
    dkm_account_line(DKM_LINE_MALFORMED);
    dkm_account_rwbs_skipped("FN", 0);
    (void)dkm_account_unmapped(8, 32);
    dkm_account_capture(captureFaults(10, 2, 1, 0, 0));
    dkm_account_set_lost_events(7);
    // Of everything counted above, only the 7 lost events survive. The 10 capture records are
    // forgotten too, which is why the warning below gives no percentage.
    dkm_account_reset(DKM_LINUX, devList_, 2);
    EXPECT_EQ(std::vector<U64>(DKM_LINE_CLASSES, 0), classCounts());
    // This call also counts a line, the one that the second warning shows as 8,32 (1). A count
    // kept from before the reset would make it 2.
    EXPECT_TRUE(dkm_account_unmapped(8, 32)) << "the device is new to the new account";
    EXPECT_EQ(
        "Warning: the capture lost 7 trace events (kernel trace buffers full); I/O is missing from the "
        "profile\n"
        "Warning: 1 trace lines of devices outside the device list skipped: 8,32 (1)\n",
        dkmtest::accountWarnings())
        << "the lost events belong to the capture, which a reset of the conversion does not undo";
}

TEST_F(TraceAccount, RestoreUndoesWhatWasCountedAfterTheSave) {
    dkm_account_record(0);
    dkm_account_completion();
    dkm_account_completion();
    dkm_account_rwbs_skipped("RA", 8);
    (void)dkm_account_unmapped(8, 32);
    // The evictions belong to the request table, not to the account, but the save covers them as
    // well.
    dkm_request_set_evictions(3);
    const std::vector<U64> countsAtSave = classCounts();
    const std::string warningsAtSave = dkmtest::accountWarnings();
    // The caller owns the buffer and asks the account for its size, so the test needs no knowledge
    // of what is saved.
    std::vector<char> saved(dkm_account_saved_size());
    dkm_account_save(saved.data());

    // What the lines after the failed batch counted: in every table.
    dkm_account_record(1);
    dkm_account_completion();
    // RA raises an entry that existed at the save, and WM adds a new one. Restoring has to lower
    // the first and remove the second; the devices 8,32 and 8,48 below test the same two cases.
    dkm_account_rwbs_skipped("RA", 8);
    dkm_account_rwbs_skipped("WM", 16);
    EXPECT_FALSE(dkm_account_unmapped(8, 32));
    EXPECT_TRUE(dkm_account_unmapped(8, 48));
    dkm_account_line(DKM_LINE_ISSUE_UNTIMED);
    dkm_request_set_evictions(9);
    // Makes sure the later lines did change the warnings; otherwise their equality after the
    // restore would prove nothing.
    ASSERT_NE(warningsAtSave, dkmtest::accountWarnings());

    dkm_account_restore(saved.data());
    EXPECT_EQ(countsAtSave, classCounts());
    EXPECT_EQ(warningsAtSave, dkmtest::accountWarnings());
    EXPECT_EQ(3u, dkm_request_evictions()) << "the request table's evictions go back too";
    // Must come last, since the call itself counts another line and would upset the comparisons
    // above.
    EXPECT_TRUE(dkm_account_unmapped(8, 48)) << "a device first seen after the save is new again";
}

TEST_F(TraceAccount, WarnsOfEachClassThatChangesWhatTheProfileMeans) {
    struct Row {
        std::function<void()> count;
        const char* expected;
        const char* note;
    };
    const Row rows[] = {
        {[] { dkm_account_record(0); }, "", "records only: nothing to warn of"},
        {[] {
             // Seven completions are skipped: 3 RA, 1 FN, 2 WM and 1 D, so 7 of 10 is 70.0%. Their
             // sectors are 3 * 8 + 0 + 2 * 16 + 2048 = 2104, or 1077248 bytes, which is 1.0 MB
             // with 1048576 bytes to the MB. FN and D tie at one each, and FN was seen first.
             for (int i = 0; i < 10; ++i) dkm_account_completion();
             for (int i = 0; i < 3; ++i) dkm_account_rwbs_skipped("RA", 8);
             dkm_account_rwbs_skipped("FN", 0);
             for (int i = 0; i < 2; ++i) dkm_account_rwbs_skipped("WM", 16);
             dkm_account_rwbs_skipped("D", 2048);
         },
         "Warning: 7 of 10 completions (70.0%, 1.0 MB) not profiled for their request type: RA 3, WM 2, FN "
         "1\n",
         "skipped request types: the three largest, the first seen first among equals"},
        {[] { dkm_account_rwbs_skipped("RM", 2); },
         "Warning: 1 of 0 completions (100.0%, 0.0 MB) not profiled for their request type: RM 1\n",
         "no completion counted: the share is whole"},
        {[] {
             // Six lines name five devices, since minor 16 comes twice. The fifth device, 8,80,
             // appears only as the ellipsis, but its line is part of the 6.
             for (unsigned minor : {16u, 32u, 16u, 48u, 64u, 80u}) (void)dkm_account_unmapped(8, minor);
         },
         "Warning: 6 trace lines of devices outside the device list skipped: 8,16 (2), 8,32 (1), 8,48 (1), "
         "8,64 "
         "(1), ...\n",
         "unlisted devices: four named, then an ellipsis"},
        {[] { dkm_account_capture(captureFaults(95, 5, 2, 0, 0)); },
         "Warning: 5 of 100 trace records (5.0%) are missing from the capture files (gaps in their sequence "
         "numbers); I/O is missing from the profile\n"
         "Warning: 2 capture files end at a damaged or truncated record; nothing after it is converted\n",
         "faults of the capture files"},
        {[] { dkm_account_capture(captureFaults(95, 0, 0, 0, 3)); }, "",
         "untracked requests are logged only"},
        {[] {
             // The share is taken of lost and read events together: 5 of 5 + 95 is 5.0%. Without
             // capture records to compare with, as in the last row, the warning leaves the share
             // out.
             dkm_account_set_lost_events(5);
             dkm_account_capture(captureFaults(95, 0, 0, 0, 0));
         },
         "Warning: the capture lost 5 trace events (kernel trace buffers full; 5.0% of the events); I/O is "
         "missing from the profile\n",
         "events the kernel lost, with their share of the events read"},
        {[] { dkm_account_capture(captureFaults(95, 0, 0, 4, 0)); },
         "Warning: 4 capture records name another CPU than their file (sda.blktrace.0 holds records of CPU "
         "1); "
         "each is read as a record of the CPU it names\n",
         "records of another CPU than their file's name"},
        {[] {
             (void)dkm_account_unmapped(8, 16);
             // The counts are made in another order than the warnings appear: the unlisted device
             // is counted first and reported last. The order of the warnings is fixed and does not
             // follow the trace.
             dkm_account_line(DKM_LINE_ISSUE_UNTIMED);
             dkm_account_line(DKM_LINE_ISSUE_UNTIMED);
             dkm_account_set_lost_events(12);
             dkm_account_rwbs_skipped("FN", 0);
             dkm_account_completion();
         },
         "Warning: 1 of 1 completions (100.0%, 0.0 MB) not profiled for their request type: FN 1\n"
         "Warning: the capture lost 12 trace events (kernel trace buffers full); I/O is missing from the "
         "profile\n"
         "Warning: host-side latency not measured for 2 requests (no insert or get-request line)\n"
         "Warning: 1 trace lines of devices outside the device list skipped: 8,16 (1)\n",
         "several classes: request types, lost events, untimed issues, unlisted devices"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        // The reset on the next line keeps the lost events, so they are cleared separately;
        // otherwise the 5 of one row would show up in the rows after it.
        dkm_account_set_lost_events(0);
        dkm_account_reset(DKM_LINUX, devList_, 2);
        row.count();
        EXPECT_EQ(row.expected, dkmtest::accountWarnings());
    }
}

// Why nothing was profiled, in the account's words: the largest cause the
// counts show, or each cause of the completions' loss.
TEST_F(TraceAccount, SaysWhyNothingWasProfiled) {
    // Repeats a step n times, for causes whose text includes a count.
    auto times = [](int n, const std::function<void()>& step) {
        for (int i = 0; i < n; ++i) step();
    };
    struct Row {
        std::function<void()> count;
        const char* expected;  // after "No I/O could be profiled: "
        const char* note;
    } rows[] = {
        {[] {}, "the trace holds no line", "an empty trace"},
        {[&] { times(3, [] { (void)dkm_account_unmapped(8, 16); }); },
         "no line of the listed devices (the trace holds 8,16 only)", "other devices only"},
        {[&] { times(3, [] { dkm_account_line(DKM_LINE_MALFORMED); }); },
         "none of the 3 lines read is an event line of blkparse text", "no event line"},
        {[&] {
             // Two other events and one get-request make the 3 event lines in the text. Lines of
             // listed devices were read, so the reason is the lack of completions, not of devices.
             times(2, [] { dkm_account_line(DKM_LINE_OTHER_EVENT); });
             dkm_account_line(DKM_LINE_GET);
         },
         "the trace holds no completion of the listed devices (3 event lines of them)", "no completion"},
        {[&] {
             // Each completion takes two calls, one for the total and one for why it was dropped.
             // Here both reach 963 with a single request type, which selects the wording with
             // "all".
             times(963, [] {
                 dkm_account_completion();
                 dkm_account_rwbs_skipped("RA", 8);
             });
         },
         "all 963 completions are read-ahead (RA), which is not profiled", "read-ahead only"},
        {[&] {
             // Nothing but completions is counted, so the text can say that the trace holds
             // completions only. The next row adds one other event line and gets "holds no issue
             // line" instead.
             times(840, [] {
                 dkm_account_completion();
                 dkm_account_line(DKM_LINE_NO_ELAPSED);
             });
         },
         "840 completions have no issue line to time them (the trace holds completions only)",
         "completions only"},
        {[&] {
             dkm_account_line(DKM_LINE_OTHER_EVENT);
             // Two completions are lost to their request types and three to the missing issue
             // line. Neither cause explains all 5, so the reason names both, each with its own
             // count.
             times(2, [] { dkm_account_completion(); });
             dkm_account_rwbs_skipped("RA", 8);
             dkm_account_rwbs_skipped("FN", 0);
             times(3, [] {
                 dkm_account_completion();
                 dkm_account_line(DKM_LINE_NO_ELAPSED);
             });
         },
         "2 completions are of request types that are not profiled (RA 1, FN 1); 3 completions have no issue "
         "line to time them (the trace holds no issue line)",
         "causes of each completion's loss"},
        {[] {
             // No line or record is counted here. The names of the devices without files and the
             // folder are enough to give a more precise reason than the empty trace of the first
             // row.
             dkm_capture_account_t a{};
             std::snprintf(a.devices_without_files, sizeof a.devices_without_files, "sda, sdb");
             std::snprintf(a.folder, sizeof a.folder, "cap");
             dkm_account_capture(a);
         },
         "no capture file of the listed devices (sda, sdb) in cap", "a folder without capture files"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        dkm_account_reset(DKM_LINUX, devList_, 2);
        row.count();
        EXPECT_EQ(std::string("No I/O could be profiled: ") + row.expected + "\n", dkmtest::accountReason());
    }
}

TEST_F(TraceAccount, NamesWindowsDisksByNumber) {
    // Resetting for Windows changes how an unlisted device is printed: the first number becomes
    // the disk number, so (3, 0) reads Disk3 and not 3,0.
    dkm_account_reset(DKM_WINDOWS, devList_, 2);
    (void)dkm_account_unmapped(3, 0);
    EXPECT_EQ("Warning: 1 trace lines of devices outside the device list skipped: Disk3 (1)\n",
              dkmtest::accountWarnings());
}

TEST_F(TraceAccount, SumsWhatItsTablesCannotHold) {
    // 32 RWBS texts are kept; a 33rd and a 34th are summed, yet counted in the warning.
    for (int i = 0; i < 34; ++i) dkm_account_rwbs_skipped(("X" + std::to_string(i)).c_str(), 1);
    // X0 and X1 got their entries before the table filled up, so they still count by name: X0
    // reaches 3 and X1 reaches 2. With the 34 calls of the loop that makes 37 skipped completions.
    dkm_account_rwbs_skipped("X0", 1);
    dkm_account_rwbs_skipped("X0", 1);
    dkm_account_rwbs_skipped("X1", 1);
    EXPECT_EQ(37u, dkm_account_lines(DKM_LINE_RWBS_SKIPPED));
    EXPECT_EQ(
        "Warning: 37 of 0 completions (100.0%, 0.0 MB) not profiled for their request type: X0 3, X1 2, X2 "
        "1\n",
        dkmtest::accountWarnings());

    // 64 unlisted devices are kept: each is new once; the 65th is never new.
    for (unsigned minor = 0; minor < 64; ++minor) EXPECT_TRUE(dkm_account_unmapped(9, minor)) << minor;
    // A device that finds no room cannot be remembered, so it is reported as known even the first
    // time. Answering "new" would repeat that for each of its lines.
    EXPECT_FALSE(dkm_account_unmapped(9, 64));
    EXPECT_FALSE(dkm_account_unmapped(9, 64));
    EXPECT_FALSE(dkm_account_unmapped(9, 0));
    // 64 first lines, two of the device without an entry and one repeat of 9,0 make 67. Lines are
    // counted in full even where the device is not kept.
    EXPECT_EQ(67u, dkm_account_lines(DKM_LINE_UNMAPPED));
    const std::string text = dkmtest::accountWarnings();
    EXPECT_NE(
        std::string::npos,
        text.find("Warning: 67 trace lines of devices outside the device list skipped: 9,0 (2), 9,1 (1), "
                  "9,2 (1), 9,3 (1), ...\n"))
        << text;
}

TEST_F(TraceAccount, LogsOneLinePerCountThatIsNotZero) {
    ksq_trace_init(2);
    // The log file is set before anything is logged, so the account lines end up in the file that
    // is read back below.
    ASSERT_EQ(0, ksq_trace_set_file("dkmp.log"));
    dkm_account_record(1);
    dkm_account_record(1);
    dkm_account_line(DKM_LINE_GET);
    // 2048 sectors of 512 bytes are exactly the 1.0 MB expected in the log line.
    dkm_account_rwbs_skipped("RA", 2048);
    (void)dkm_account_unmapped(8, 32);
    dkm_account_line(DKM_LINE_SUMMARY);
    dkm_account_unread_lines(4);
    dkm_account_set_lost_events(6);
    // One record is lost and two name another CPU, but no file is damaged, so the log must hold
    // the first two lines and nothing about damage.
    dkm_account_capture(captureFaults(10, 1, 0, 2, 0));
    dkm_account_log();
    ksq_trace_reset_for_test();  // flushes and closes the log
    const std::string log = dkmtest::readFile("dkmp.log");

    struct Row {
        const char* line;
        bool present;
    };
    // The rows marked false are causes whose count stayed zero, sda's records among them; a count
    // of zero must leave no line in the log.
    const Row rows[] = {
        {"Account: 10 trace lines read\n", true},  // 6 counted and 4 after the summary
        {"Account: 2 I/O records of sdb\n", true},
        {"I/O records of sda", false},
        {"Account: 1 get-request lines\n", true},
        {"Account: 1 completions not profiled for RWBS RA, 1.0 MB\n", true},
        {"Account: 1 lines of device 8,32 outside the device list\n", true},
        {"Account: per-CPU summary reached, 4 lines after it not converted\n", true},
        {"Account: 6 events lost by the capture\n", true},
        {"Account: 1 trace records missing from the capture files (sequence gaps)\n", true},
        {"Account: 2 capture records name another CPU than their file (sda.blktrace.0 holds records of CPU "
         "1), "
         "read as that CPU's\n",
         true},
        {"malformed", false},
        {"damaged", false},
        {"request table", false},
    };
    // Every row is checked with EXPECT, and a failure prints the whole log, so one run shows all
    // the lines that differ.
    for (const Row& row : rows)
        EXPECT_EQ(row.present, log.find(row.line) != std::string::npos) << row.line << "\nin:\n" << log;
}

}  // namespace
