// Blocks of a trace stream: read ahead by a second thread for a regular
// file, on demand for a pipe; the stream comes out whole and in order, with
// the carried bytes in front of each block; the end stays the end; stopping
// wakes a reader that waits for a free slot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "dkm_read_ahead.h"
#include "test_support.h"

namespace {

// Bytes that differ from block to block, so that a block out of order or
// read twice shows.
std::string streamBytes(size_t size) {
    std::string bytes(size, '\0');
    unsigned state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return bytes;
}

// Reads the whole stream as the line reader does: the last `carry` bytes of
// each block (fewer when it is shorter) are carried in front of the next,
// straight out of the block they end, which is given back by that call.
// Checks every block's carried bytes; the bytes read, without the carries.
std::string readAll(dkm_read_ahead* ra, size_t carry, int* blocks = nullptr) {
    std::string out;
    const char* tail = nullptr;
    size_t tailSize = 0;
    std::string expectedCarry;
    int count = 0;
    for (;;) {
        const dkm_read_block_t b = dkm_read_ahead_next(ra, tail, tailSize);
        ++count;
        EXPECT_EQ(expectedCarry, std::string(b.start, tailSize)) << "block " << count;
        out.append(b.start + tailSize, b.size - tailSize);
        if (b.end) break;
        tailSize = b.size < carry ? b.size : carry;
        tail = b.start + b.size - tailSize;
        expectedCarry.assign(tail, tailSize);
    }
    if (blocks) *blocks = count;
    return out;
}

class ReadAhead : public ::testing::Test {
protected:
    int openFile(const std::string& bytes) {
        const std::string path = dir_.file("trace.txt");
        dkmtest::writeFile(path, bytes);
        return open(path.c_str(), O_RDONLY);
    }
    dkmtest::TempDir dir_;
};

TEST_F(ReadAhead, AFileIsReadByASecondThreadAPipeOnDemand) {
    const int fd = openFile("8,0\n");
    ASSERT_GE(fd, 0);
    dkm_read_ahead* ra = dkm_read_ahead_start(fd);
    ASSERT_NE(ra, nullptr);
    EXPECT_TRUE(dkm_read_ahead_threaded(ra));
    dkm_read_ahead_stop(ra);
    close(fd);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ra = dkm_read_ahead_start(fds[0]);
    ASSERT_NE(ra, nullptr);
    EXPECT_FALSE(dkm_read_ahead_threaded(ra));
    dkm_read_ahead_stop(ra);
    close(fds[0]);
    close(fds[1]);
}

// The line loop may stop long before the end: the reader thread must not
// keep the stop waiting.
TEST_F(ReadAhead, StopsEarlyWhileBlocksAreUnread) {
    const std::string text = streamBytes(20 * DKM_READ_AHEAD_BLOCK);
    const int fd = openFile(text);
    ASSERT_GE(fd, 0);
    dkm_read_ahead* ra = dkm_read_ahead_start(fd);
    ASSERT_NE(ra, nullptr);
    dkm_read_block_t b = dkm_read_ahead_next(ra, nullptr, 0);
    EXPECT_EQ(std::string(b.start, b.size), text.substr(0, DKM_READ_AHEAD_BLOCK));
    dkm_read_ahead_stop(ra);
    close(fd);
}

TEST_F(ReadAhead, AFileComesOutWholeAndInOrder) {
    constexpr size_t kBlock = DKM_READ_AHEAD_BLOCK;
    struct Row {
        size_t size;
        size_t carry;
        const char* note;
    };
    const Row rows[] = {
        {0, 0, "empty file"},
        {100, 0, "less than a block"},
        {kBlock, 0, "exactly one block"},
        {kBlock + 1, 511, "one byte into the second block, with the longest carry"},
        {20 * kBlock + 123, 0, "the ring of slots goes round twice"},
        {20 * kBlock + 123, 300, "carries taken from blocks the reader may refill next"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        const std::string bytes = streamBytes(row.size);
        const int fd = openFile(bytes);
        ASSERT_GE(fd, 0);
        dkm_read_ahead* ra = dkm_read_ahead_start(fd);
        ASSERT_NE(nullptr, ra);
        EXPECT_TRUE(dkm_read_ahead_threaded(ra)) << "a regular file is read by the thread";
        int blocks = 0;
        EXPECT_TRUE(readAll(ra, row.carry, &blocks) == bytes);
        EXPECT_EQ(static_cast<int>(row.size / kBlock) + (row.size % kBlock ? 1 : 0) + 1, blocks)
            << "full blocks, then the end";
        dkm_read_ahead_stop(ra);
        close(fd);
    }
}

TEST_F(ReadAhead, TheEndStaysTheEndWithTheCarryInFront) {
    const int fd = openFile("abc\nde");
    ASSERT_GE(fd, 0);
    dkm_read_ahead* ra = dkm_read_ahead_start(fd);
    ASSERT_NE(nullptr, ra);
    dkm_read_block_t b = dkm_read_ahead_next(ra, nullptr, 0);
    ASSERT_EQ("abc\nde", std::string(b.start, b.size));
    EXPECT_FALSE(b.end);
    for (int i = 0; i < 3; ++i) {
        b = dkm_read_ahead_next(ra, "de", 2);
        EXPECT_TRUE(b.end) << i;
        EXPECT_EQ("de", std::string(b.start, b.size)) << "the unfinished last line, and nothing read";
    }
    dkm_read_ahead_stop(ra);
    close(fd);
}

TEST_F(ReadAhead, APipeIsReadOnDemandAsItsDataComes) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    dkm_read_ahead* ra = dkm_read_ahead_start(fds[0]);
    ASSERT_NE(nullptr, ra);
    EXPECT_FALSE(dkm_read_ahead_threaded(ra)) << "a read of a pipe may wait for ever: never read ahead";
    const std::string bytes = streamBytes(3 * DKM_READ_AHEAD_BLOCK + 77);
    std::thread writer([&] {
        // Pieces with pauses: a block holds what one read found.
        for (size_t at = 0; at < bytes.size(); at += 50000) {
            const size_t n = std::min<size_t>(50000, bytes.size() - at);
            EXPECT_EQ(static_cast<ssize_t>(n), write(fds[1], bytes.data() + at, n));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        close(fds[1]);
    });
    const std::string got = readAll(ra, 200);
    writer.join();
    EXPECT_TRUE(got == bytes) << "read " << got.size() << " of " << bytes.size() << " bytes";
    dkm_read_ahead_stop(ra);
    close(fds[0]);
}

TEST_F(ReadAhead, AFailedReadEndsTheStream) {
    const int fd = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);  // read() fails with EISDIR
    ASSERT_GE(fd, 0);
    dkm_read_ahead* ra = dkm_read_ahead_start(fd);
    ASSERT_NE(nullptr, ra);
    const dkm_read_block_t b = dkm_read_ahead_next(ra, nullptr, 0);
    EXPECT_TRUE(b.end);
    EXPECT_EQ(0u, b.size);
    dkm_read_ahead_stop(ra);
    close(fd);
}

TEST_F(ReadAhead, StopEndsAReaderBeforeAnyBlockIsTaken) {
    const int fd = openFile(streamBytes(40 * DKM_READ_AHEAD_BLOCK));
    ASSERT_GE(fd, 0);
    dkm_read_ahead* ra = dkm_read_ahead_start(fd);
    ASSERT_NE(nullptr, ra);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the reader fills every slot and waits
    dkm_read_ahead_stop(ra);                                     // returns only once the reader has ended
    close(fd);
    dkm_read_ahead_stop(nullptr);
}

}  // namespace
