// A trace file larger than 2 GiB end to end: completions before and after a
// sparse hole that puts the tail of the file past the 2 GiB offset. The
// 32-bit build must read it whole and show the same progress as for any file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using dkmtest::readFile;
using dkmtest::RunResult;
using dkmtest::TempDir;

const off_t kHoleEnd = (off_t{1} << 31) + 4096;  // first byte after the hole
const int kHeadRecords = 150;
const int kTailRecords = 150;

// n completion lines of sda, from record number `first` on, 1 ms apart.
std::string completions(int first, int n) {
    std::string out;
    for (int i = first; i < first + n; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "  8,0    0 %8d     %d.%09d  4000  C   %c %d + 8 ( 1000000) [0]\n",
                      i + 1, i / 1000, (i % 1000) * 1000000, i % 2 ? 'W' : 'R', 64 + 8 * i);
        out += line;
    }
    return out;
}

// Writes head, then a hole of zero bytes up to kHoleEnd - 1, a line feed that
// closes the zero "line", and tail. Returns false when the file system
// refuses a file of that size.
bool writeSparseTrace(const std::string& path, const std::string& head, const std::string& tail) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
              pwrite(fd, "\n", 1, kHoleEnd - 1) == 1 &&
              pwrite(fd, tail.data(), tail.size(), kHoleEnd) == static_cast<ssize_t>(tail.size());
    return close(fd) == 0 && ok;
}

// The progress line the conversion prints at a read position of a file.
std::string progressAt(off_t position, off_t size) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Processed...%2.0f%%\r",
                  static_cast<float>(position) / static_cast<float>(size) * 100.0f);
    return buf;
}

RunResult convert(const TempDir& dir, const std::string& trace) {
    const std::string parts = dkmtest::sourcePath("tests/data/partitions-sample.txt");
    std::vector<std::string> argv{DKM_EXE_PATH, "-D", "/dev/sda", "-CFG", "das", "-SZ", "500", "-T", "Linux"};
    argv.insert(argv.end(), {"-P", parts, "-I", trace, "-O", "big", "-cpu", "0"});
    return dkmtest::runProgram(argv, dir.path(), "large trace\n");
}

TEST(LargeTrace, ConvertsRecordsPastTwoGiBLikeTheSameLinesInASmallFile) {
    TempDir bigDir, smallDir;
    const std::string head = completions(0, kHeadRecords), tail = completions(kHeadRecords, kTailRecords);
    const std::string bigTrace = bigDir.file("trace.txt");
    if (!writeSparseTrace(bigTrace, head, tail))
        GTEST_SKIP() << "no room for a sparse file past 2 GiB in /tmp";
    dkmtest::writeFile(smallDir.file("trace.txt"), head + "\n" + tail);

    RunResult big = convert(bigDir, bigTrace);
    ASSERT_EQ(0, big.status) << big.out << big.err;
    // Hand-offs after 100, 200 and 300 records, then the end of the file.
    const off_t size = kHoleEnd + static_cast<off_t>(tail.size());
    std::string progress = progressAt(static_cast<off_t>(completions(0, 100).size()), size);
    for (int records : {200, 300}) {
        const size_t tailRead = completions(kHeadRecords, records - kHeadRecords).size();
        progress += progressAt(kHoleEnd + static_cast<off_t>(tailRead), size);
    }
    EXPECT_EQ("\nDescription of the trace file :" + progress +
                  "Processed...100%\rTrace file generated successfully!\n",
              big.out);

    RunResult small = convert(smallDir, smallDir.file("trace.txt"));
    ASSERT_EQ(0, small.status) << small.out;
    const std::string bigProfile = readFile(bigDir.file("big.dt")),
                      smallProfile = readFile(smallDir.file("big.dt"));
    ASSERT_GT(smallProfile.size(), 1084u + 991u);
    EXPECT_TRUE(dkmtest::maskProfileTimes(smallProfile) == dkmtest::maskProfileTimes(bigProfile))
        << "the profiles differ";
    const std::string lastRecord =
        std::to_string(64 + 8 * (kHeadRecords + kTailRecords - 1)) + ", 8, \"W\", \"sda\"";
    EXPECT_NE(std::string::npos, bigProfile.find("\n" + lastRecord))
        << "the record past 2 GiB is in the profile";
}

}  // namespace
