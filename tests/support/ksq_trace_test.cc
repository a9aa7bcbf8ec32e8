// Diagnostic log: gating, time prefix, cleanup flag, file handling, locking and the I/O ring.
#include "ksq_trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ksq_cli_exit_criteria.h"
#include "ksq_reset.h"
#include "ksq_time.h"
#include "ksq_trace_io.h"
#include "test_support.h"

namespace {

using dkmtest::readFile;

// True for "H:M:S D/M/YYYY : <who> message <n>" with who main or capture, nothing more.
bool isWholeThreadLine(const std::string& line) {
    // end starts at -1 because sscanf stores a value for %n only if everything before it matched.
    // A partial match thus leaves a value that no line length can equal.
    int h, m, sec, d, mo, y, n, end = -1;
    char who[16];
    const int got = sscanf(line.c_str(), "%d:%d:%d %d/%d/%d : %15s message %d%n", &h, &m, &sec, &d, &mo, &y,
                           who, &n, &end);
    // A full match counts 8 conversions, as %n is not counted. With fewer, who may never have been
    // written, so it is not read.
    const std::string name = got == 8 ? who : "";
    return end == static_cast<int>(line.size()) && (name == "main" || name == "capture");
}

// The log's state is global, so each test resets it before and after. TearDown runs before the
// members are destroyed, so the reset still finds the temporary directory in place.
class TraceLog : public ::testing::Test {
protected:
    void SetUp() override {
        ksq_infra_reset_for_test();
        path_ = dir_.file("dkmp.log");
    }
    void TearDown() override { ksq_infra_reset_for_test(); }
    // Opens the log at the given level; messages then carry no time prefix.
    void openPlain(U16 level) {
        ksq_trace_init(level);
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on
        // without the cleanup flag set.
        ASSERT_EQ(ksq_trace_set_file(path_.c_str()), 0);
        ksq_set_cleanup_flag(1);
    }
    std::string flushed() {
        // Short messages wait in the log's buffer, so reading the file without this flush could
        // miss them.
        ksq_trace_flush();
        return readFile(path_);
    }

    dkmtest::TempDir dir_;
    std::string path_;
};

TEST_F(TraceLog, WritesOnlyLevelsUpToTheCurrentLevel) {
    struct Row {
        U16 current;
        U32 level;
        bool written;
        const char* note;
    };
    static const Row rows[] = {
        {2, 1, true, "failure at the default level"}, {2, 2, true, "progress at the default level"},
        {2, 4, false, "detail needs the log option"}, {4, 4, true, "detail with the log option"},
        {0, 1, false, "level 0 writes nothing"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        // Each row starts from a closed log, and the file is removed at the end of the row because
        // the log appends. Otherwise "level 1" from the first row would still be there for the
        // last row, which expects it to be absent.
        ksq_trace_reset_for_test();
        openPlain(row.current);
        ksq_trace_msg(DKM_MOD_PROFILER, row.level, "level %u\n", static_cast<unsigned>(row.level));
        const std::string text = flushed();
        EXPECT_EQ(text.find("level " + std::to_string(row.level) + "\n") != std::string::npos, row.written);
        ksq_trace_reset_for_test();
        std::remove(path_.c_str());
    }
}

TEST_F(TraceLog, WritesOnlyModulesWhoseBitsAreEnabled) {
    struct Row {
        U32 mask;
        U32 module;
        bool written;
        const char* note;
    };
    static const Row rows[] = {
        {KSQ_MOD_ALL, DKM_MOD_PROFILER, true, "everything enabled"},
        {KSQ_MOD_MD_MGR, DKM_MOD_PROFILER, true, "profiler spans 256"},
        {KSQ_MOD_IO_MGR, DKM_MOD_PROFILER, true, "and 512"},
        {KSQ_MOD_GC_MGR, DKM_MOD_PROFILER, false, "1024 is not the profiler's"},
        {KSQ_MOD_INIT, DKM_MOD_PROFILER, false, "init only"},
        {KSQ_MOD_INIT, KSQ_MOD_INIT, true, "init message with init enabled"},
    };
    // Level 1 passes at level 4, so the module mask alone decides what is written. A message
    // passes if it shares at least one bit with the mask.
    openPlain(4);
    for (const Row& row : rows) {
        dkm_globals.curr_log_mod = row.mask;
        ksq_trace_msg(row.module, 1, "%s\n", row.note);
    }
    const std::string text = flushed();
    // All rows share one file and are told apart by their notes. A note must therefore not be the
    // ending of another one, or the search would find the wrong line.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        EXPECT_EQ(text.find(std::string(row.note) + "\n") != std::string::npos, row.written);
    }
}

TEST_F(TraceLog, PrefixesEachMessageWithTheLocalTime) {
    ksq_trace_init(2);
    ASSERT_EQ(ksq_trace_set_file(path_.c_str()), 0);
    const time_t before = time(nullptr);
    ksq_trace_msg(DKM_MOD_PROFILER, 2, "Number of VD Devices %d \n", 2);
    const time_t after = time(nullptr);
    const std::string text = flushed();
    bool matched = false;
    // The clock may move on to the next second between the two readings, so each second from
    // before to after is tried. The whole file is compared, which also rules out extra output.
    for (time_t t = before; t <= after; ++t) {
        char when[27];
        ksq_time_to_str(when, t, sizeof when);
        matched = matched || text == std::string(when) + " : Number of VD Devices 2 \n";
    }
    EXPECT_TRUE(matched) << text;
}

TEST_F(TraceLog, DropsThePrefixOnceTheCleanupFlagIsSet) {
    ksq_trace_init(2);
    ASSERT_EQ(ksq_trace_set_file(path_.c_str()), 0);
    // Set after the file is open and before the message, so the flag is the only difference from
    // the previous test's setup.
    ksq_set_cleanup_flag(1);
    ksq_trace_msg(DKM_MOD_PROFILER, 1, "Profiler Aborted %d\n", 26);
    EXPECT_EQ(flushed(), "Profiler Aborted 26\n");
}

TEST_F(TraceLog, AppendsToAnExistingFile) {
    dkmtest::writeFile(path_, "earlier run\n");
    openPlain(2);
    ksq_trace_msg(DKM_MOD_PROFILER, 2, "this run\n");
    EXPECT_EQ(flushed(), "earlier run\nthis run\n");
}

TEST_F(TraceLog, HoldsShortMessagesInItsBufferUntilFlushed) {
    openPlain(2);
    ksq_trace_msg(DKM_MOD_PROFILER, 2, "buffered\n");
    // The nine bytes are still in memory at this point; only the flush moves them to the file.
    EXPECT_EQ(readFile(path_), "");
    EXPECT_EQ(flushed(), "buffered\n");
}

TEST_F(TraceLog, DropsMessagesWhenTheFileCannotBeOpened) {
    ksq_trace_init(4);
    const std::string missing = dir_.file("no/such/dir/dkmp.log");
    // The result is an errno value, and missing parent folders are not created. The message below
    // has a level that would pass, so it is the absent file that drops it.
    EXPECT_EQ(ksq_trace_set_file(missing.c_str()), ENOENT);
    EXPECT_EQ(dkm_globals.trace_file, nullptr);
    ksq_trace_msg(DKM_MOD_PROFILER, 1, "lost\n");
    EXPECT_FALSE(dkmtest::fileExists(missing));
}

// Only a regular file is appended to: a link is never followed (its target
// stays as it was) and nothing else is opened for writing.
TEST_F(TraceLog, RefusesALinkOrAnythingButARegularFile) {
    const std::string target = dir_.file("target");
    struct Row {
        std::string plant;  // shell command that puts something at dkmp.log
        int expected;
        // The commands run inside the temporary directory, hence the relative names. The link to a
        // device yields ELOOP and not EINVAL, so being a link counts before the type of its
        // target. A plain blocking open of the FIFO for writing would wait for a reader and hang
        // the test.
        const char* note;
    } rows[] = {
        {"echo kept > target && ln -s target dkmp.log", ELOOP, "link to a file"},
        {"ln -s nowhere dkmp.log", ELOOP, "dangling link"},
        {"mkfifo dkmp.log", EINVAL, "FIFO without a reader"},
        {"mkdir dkmp.log", EINVAL, "folder"},
        {"ln -s /dev/null dkmp.log", ELOOP, "link to a device"},
    };
    ksq_trace_init(4);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        // Removing all three names first keeps one row's leftovers from affecting the next.
        ASSERT_EQ(0, dkmtest::runShell("rm -rf dkmp.log target nowhere && " + row.plant, dir_.path()).status);
        EXPECT_EQ(ksq_trace_set_file(path_.c_str()), row.expected);
        EXPECT_EQ(dkm_globals.trace_file, nullptr);
        ksq_trace_msg(DKM_MOD_PROFILER, 1, "lost\n");
        // Following the dangling link with a creating open would make this file appear.
        EXPECT_FALSE(dkmtest::fileExists(dir_.file("nowhere")));
        // Only the first row creates target, so the content check is skipped for the others.
        if (dkmtest::fileExists(target)) {
            EXPECT_EQ("kept\n", readFile(target));
        }
    }
}

TEST_F(TraceLog, DropsMessagesBeforeAnyFileIsOpened) {
    ksq_trace_init(4);
    ksq_trace_msg(DKM_MOD_PROFILER, 1, "nowhere\n");
    // The length counter moves only for bytes that are really written, so it shows the drop
    // without a file to look at.
    EXPECT_EQ(dkm_globals.trace_curr_len, 0u);
}

TEST_F(TraceLog, OpeningASecondFileClosesTheFirst) {
    openPlain(2);
    ksq_trace_msg(DKM_MOD_PROFILER, 2, "first\n");
    const std::string second = dir_.file("second.log");
    ASSERT_EQ(ksq_trace_set_file(second.c_str()), 0);
    // The cleanup flag set by openPlain is still in force after the switch, so this message has no
    // prefix either.
    ksq_trace_msg(DKM_MOD_PROFILER, 2, "second\n");
    ksq_trace_flush();
    EXPECT_EQ(readFile(path_), "first\n");  // reached the file when it was closed
    EXPECT_EQ(readFile(second), "second\n");
}

TEST_F(TraceLog, AccountsItsBufferAndCountsBytesModulo4096) {
    openPlain(2);
    EXPECT_NE(dkm_globals.trace_buf, nullptr);
    // The buffer is the only allocation accounted for after the reset, so the totals equal the
    // figures of its own type.
    EXPECT_EQ(dkm_globals.mem_stats_alloc_counter[KSQ_MEM_TYPE_TRACE_BUF], 1u);
    EXPECT_EQ(dkm_globals.mem_stats_alloc_size[KSQ_MEM_TYPE_TRACE_BUF], 4096u);
    EXPECT_EQ(dkm_globals.mem_stats_total_alloc_size, 4096u);
    EXPECT_EQ(dkm_globals.mem_stats_total_alloc_counter, 1u);
    // With its line feed each message has 1500 bytes, so three make 4500. The counter wraps at
    // 4096 and shows 404, while the file still receives all 4500 bytes.
    const std::string chunk(1499, 'x');
    for (int i = 0; i < 3; ++i) ksq_trace_msg(DKM_MOD_PROFILER, 2, "%s\n", chunk.c_str());
    EXPECT_EQ(dkm_globals.trace_curr_len, 4500u % 4096u);
    EXPECT_EQ(flushed().size(), 4500u);
}

// Without one lock around prefix and text, a message of the other thread can
// land between them; every line must come out whole.
TEST_F(TraceLog, KeepsMessagesOfTwoThreadsWhole) {
    ksq_trace_init(2);
    ASSERT_EQ(ksq_trace_set_file(path_.c_str()), 0);
    constexpr int kMessages = 20000;
    // The second thread spins on this until the main thread is ready to write as well, so that
    // their messages really overlap.
    std::atomic<bool> go{false};
    auto writer = [&go](const char* who) {
        while (!go.load()) {
        }
        for (int i = 0; i < kMessages; ++i) ksq_trace_msg(DKM_MOD_PROFILER, 2, "%s message %d\n", who, i);
    };
    std::thread capture(writer, "capture");
    go.store(true);
    writer("main");
    // Joining first makes sure that both threads have finished writing before the log is flushed
    // and read.
    capture.join();
    std::istringstream lines(flushed());
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // Stops at the first broken line instead of reporting up to 40000 of them. The count after
        // the loop catches lost messages, which would leave the remaining lines whole.
        ASSERT_TRUE(isWholeThreadLine(line)) << "line " << count << ": " << line;
    }
    EXPECT_EQ(count, 2 * kMessages);
}

TEST_F(TraceLog, RingDumpListsTheOldestRequestFirst) {
    openPlain(0);  // the dump does not consult the level
    ksq_trace_io_log_t ring;
    ksq_trace_io_log_init(&ring, 4);
    for (U32 i = 0; i < 6; ++i) {
        // Made-up addresses: the dump prints them and never dereferences them.
        const uintptr_t address = uintptr_t{0x10} * (i + 1);
        void* request = reinterpret_cast<void*>(address);  // NOLINT(performance-no-int-to-ptr)
        ksq_trace_io_log(&ring, request, i % 2, 100 + i, 8 * (i + 1));
    }
    // Six requests in four slots: the fifth and sixth overwrite slots 0 and 1, so the next slot to
    // write is 6 % 4 = 2. That slot holds the oldest survivor, i = 2, with address 0x30, size 24
    // and LBA 102, and the dump starts there.
    EXPECT_EQ(ring.curr_index, 2u);
    ksq_trace_io_display(&ring);
    // Direction 0 prints as R and 1 as W, in separate columns. "(nil)" is how glibc prints a null
    // pointer with %p, so the expected text depends on that library.
    EXPECT_EQ(flushed(),
              "     Cmd Ptr     Task    Jiffies  flags  CPU   Size     LBA \n"
              "==================================================================\n"
              " 0x30   (nil)  0    R   0  24  102\n"
              " 0x40   (nil)  0   W    0  32  103\n"
              " 0x50   (nil)  0    R   0  40  104\n"
              " 0x60   (nil)  0   W    0  48  105\n");
}

TEST_F(TraceLog, RingDumpNeedsTheIoPathModule) {
    openPlain(4);
    dkm_globals.curr_log_mod = DKM_MOD_PROFILER;
    ksq_trace_io_log_t ring;
    ksq_trace_io_log_init(&ring, 1);
    // One recorded request makes sure that the empty output comes from the module mask and not
    // from an empty ring. The heading lines must be missing as well.
    ksq_trace_io_log(&ring, nullptr, 1, 7, 1);
    ksq_trace_io_display(&ring);
    EXPECT_EQ(flushed(), "");
}

}  // namespace
