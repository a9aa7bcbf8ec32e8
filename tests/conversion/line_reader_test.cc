// The block line reader against fgets: every line, its bytes (NULs
// included), whether it ended the stream, and the stream position after it,
// for a file (read ahead by a second thread) and a pipe (read on demand),
// copied out or handed out in place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dkm_conversion_state.h"
#include "dkm_line_scan.h"
#include "dkm_read_ahead.h"

namespace {

// Reads each sample text twice, once with fgets and once with the block reader, and compares the
// two lists of lines. fgets_lines gives the expected list from a temporary file, reader_lines the
// actual one from a file or a pipe, and each test runs once per way of handing lines out. Both
// lists hold copies of the bytes, because dkm_reader_line_buf and dkm_scan are shared and
// overwritten from line to line.
struct Line {
    std::string bytes;
    bool eof_line;
    long long position;  // after the line; -1 where the stream has none (a pipe)
    bool operator==(const Line& o) const {
        return bytes == o.bytes && eof_line == o.eof_line && position == o.position;
    }
};

void PrintTo(const Line& l, std::ostream* os) {
    *os << l.bytes.size() << " bytes, eof " << l.eof_line << ", at " << l.position;
}

// The caller closes the stream, which also deletes the file. Without the rewind, reading would
// start at the end of the text.
FILE* file_with(const std::string& text) {
    FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    return f;
}

// The lines as fgets gives them; a line's length is the distance the stream moved.
std::vector<Line> fgets_lines(const std::string& text) {
    FILE* f = file_with(text);
    std::vector<Line> lines;
    long long before = 0;
    while (std::fgets(dkm_reader_line_buf, DKM_LINE_BUF_SIZE, f)) {
        long long after = ftello(f);
        // strlen would stop at a NUL: in "a\r\nb\0c\r\n\0\n" the stream stands at 3, 8 and 10, so
        // the second line has 5 bytes where strlen gives 1. feof is set here only if fgets ran
        // into the end, not after a final line feed.
        lines.push_back({std::string(dkm_reader_line_buf, static_cast<size_t>(after - before)),
                         std::feof(f) != 0, after});
        before = after;
    }
    std::fclose(f);
    return lines;
}

enum class Handout { kCopied, kInPlace };

void PrintTo(Handout h, std::ostream* os) {
    *os << (h == Handout::kCopied ? "copied" : "in place");
}

std::vector<Line> reader_lines(FILE* f, Handout how, bool positions) {
    dkm_line_reader_t r;
    // EXPECT, because ASSERT needs a function that returns void.
    EXPECT_EQ(dkm_line_reader_open(&r, f, true), 0);
    std::vector<Line> lines;
    long long before = 0;
    for (;;) {
        std::string bytes;
        if (how == Handout::kCopied) {
            if (!dkm_line_reader_next(&r, dkm_reader_line_buf, DKM_LINE_BUF_SIZE)) break;
            // The length comes from this position on a pipe too, so it must count the bytes handed
            // out even where the compared position is -1.
            long long after = dkm_line_reader_tell(f);
            bytes.assign(dkm_reader_line_buf, static_cast<size_t>(after - before));
        } else {
            if (!dkm_line_reader_next_in_place(&r)) break;
            bytes.assign(dkm_scan->line, dkm_scan->size);
            EXPECT_EQ(dkm_scan->line[dkm_scan->size], '\0');
        }
        long long after = dkm_line_reader_tell(f);
        lines.push_back({bytes, r.eof_line, positions ? after : -1});
        before = after;
    }
    // The reader is closed before the callers close f, which it does not do for them.
    dkm_line_reader_close(&r);
    return lines;
}

// Random lines of 0 to 700 bytes, NULs and CRs among them, so that lines
// straddle the reader's blocks and some are longer than one fgets takes.
std::string random_text(size_t bytes, unsigned seed) {
    // The standard fixes the output of mt19937, so a seed gives the same text everywhere; a
    // distribution class would not.
    std::mt19937 rng(seed);
    std::string text;
    while (text.size() < bytes) {
        size_t n = rng() % 701;
        for (size_t i = 0; i < n; ++i) {
            unsigned c = rng() % 64;
            text += c == 0 ? '\0' : c == 1 ? '\r' : static_cast<char>('a' + c % 26);
        }
        text += '\n';
    }
    return text;
}

struct Case {
    const char* name;
    std::string text;
};

std::vector<Case> cases() {
    const size_t block = DKM_READ_AHEAD_BLOCK;
    // The NUL row passes its length, 10, or the text would end at the first NUL. In the boundary
    // row, "abc" ends the first block and "def\n" begins the second.
    return {
        {"empty", ""},
        {"one line without line feed", "8,0 0 1"},
        {"empty lines", "\n\n\n"},
        {"CR LF and NUL bytes", std::string("a\r\nb\0c\r\n\0\n", 10)},
        {"a line of exactly 499 bytes and one of 500",
         std::string(498, 'x') + "\n" + std::string(499, 'y') + "\n"},
        {"one over-long line without line feed", std::string(1300, 'z')},
        {"a line feed as the last byte of a block", std::string(block - 1, 'b') + "\nnext\n"},
        {"a line across every block boundary",
         std::string(block - 3, '\n') + "abcdef\n" + std::string(block, 'c')},
        {"random lines over several blocks", random_text(5 * block, 1)},
        {"random lines without final line feed", random_text(3 * block, 2) + "tail"},
    };
}

class LineReader : public ::testing::TestWithParam<Handout> {
protected:
    void TearDown() override { dkm_scan_line_reset(); }
};

TEST_P(LineReader, FileGivesWhatFgetsGives) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        FILE* f = file_with(c.text);
        EXPECT_EQ(reader_lines(f, GetParam(), true), fgets_lines(c.text));
        std::fclose(f);
    }
}

TEST_P(LineReader, PipeGivesWhatFgetsGives) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Writing needs its own thread: a text larger than the pipe's buffer would block before
        // the reader starts.
        std::thread writer([&] {
            size_t done = 0;
            while (done < c.text.size()) {  // in pieces, as blkparse writes
                size_t n = std::min<size_t>(c.text.size() - done, 1000);
                ssize_t w = write(fds[1], c.text.data() + done, n);
                if (w <= 0) break;
                done += static_cast<size_t>(w);
            }
            // The reader sees the end of the stream only once the write end is closed.
            close(fds[1]);
        });
        FILE* f = fdopen(fds[0], "r");
        std::vector<Line> got = reader_lines(f, GetParam(), false);
        // Joining before the read could wait forever on a full pipe; closing f before the join
        // could break a write under way.
        writer.join();
        std::fclose(f);
        std::vector<Line> want = fgets_lines(c.text);
        for (Line& l : want) l.position = -1;
        EXPECT_EQ(got, want);
    }
}

INSTANTIATE_TEST_SUITE_P(Handouts, LineReader, ::testing::Values(Handout::kCopied, Handout::kInPlace),
                         [](const ::testing::TestParamInfo<Handout>& p) {
                             // Test names allow no spaces, so the "in place" of PrintTo cannot
                             // serve here.
                             return p.param == Handout::kCopied ? std::string("Copied")
                                                                : std::string("InPlace");
                         });

}  // namespace
