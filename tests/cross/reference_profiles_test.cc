// This build against a reference build of the profiler (the x86-64 one when
// this is the 32-bit build): every bundled trace must give the same output
// and byte-identical profiles, apart from the header's start and end times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using dkmtest::readFile;
using dkmtest::RunResult;
using dkmtest::TempDir;

// Runs each row's command line through two executables and compares what they leave. For each run
// the inputs are copied into a new scratch folder under the names the arguments use, the program
// runs there, and its profile is read back. The reference result is checked first, so that two
// failed runs cannot pass as equal. Standard error is shown when the reference fails but is not
// compared.
struct Input {
    const char* source;  // below the source tree
    const char* name;    // name in the scratch folder
};

struct Row {
    std::vector<Input> inputs;
    std::vector<std::string> args;  // after the program name; inputs by their scratch names
    // Must match the -O argument: "-O sample" gives sample.dt.
    const char* profile;
    const char* note;
};

// In the last row no argument names trace.txt_0; the converter finds it by the -I name plus "_0".
const Row kRows[] = {
    {{{"examples/linux/blktrace-sample.txt", "trace.txt"}, {"examples/linux/partitions.txt", "parts.txt"}},
     {"-D", "/dev/sda:/dev/sdb", "-CFG", "das", "-SZ", "500:250", "-T", "Linux", "-P", "parts.txt", "-I",
      "trace.txt", "-O", "sample"},
     "sample.dt",
     "bundled Linux sample"},
    {{{"examples/windows/xperf-sample.txt", "xperf.txt"}},
     {"-D", "disk0:disk1", "-CFG", "san", "-SZ", "500:500", "-T", "Windows", "-I", "xperf.txt", "-O",
      "winsample"},
     "winsample.dt",
     "bundled Windows sample"},
    {{{"tests/data/blkparse-t-sample.txt", "trace.txt"}, {"tests/data/partitions-sample.txt", "parts.txt"}},
     {"-D", "/dev/sda:/dev/sdb", "-CFG", "das", "-SZ", "500:250", "-T", "Linux", "-P", "parts.txt", "-I",
      "trace.txt", "-O", "fixture", "-cpu", "0"},
     "fixture.dt",
     "test fixture"},
    {{{"tests/data/blkparse-t-sample.txt", "trace.txt"},
      {"examples/linux/blktrace-sample.txt", "trace.txt_0"},
      {"examples/linux/partitions.txt", "parts.txt"}},
     {"-D", "/dev/sda:/dev/sdb", "-CFG", "san", "-SZ", "10:20", "-T", "Linux", "-P", "parts.txt", "-I",
      "trace.txt", "-O", "twopass", "-log", "1"},
     "twopass.dt",
     "additional trace file converted first"},
};

struct Conversion {
    RunResult run;
    std::string profile;
};

Conversion convert(const std::string& exe, const Row& row) {
    // A folder for each call keeps one build from seeing the other's files, and relative names
    // keep the arguments the same for both.
    TempDir dir;
    for (const Input& in : row.inputs)
        dkmtest::writeFile(dir.file(in.name), readFile(dkmtest::sourcePath(in.source)));
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    Conversion c{dkmtest::runProgram(argv, dir.path(), std::string(row.note) + "\n"), ""};
    // Read before returning, because the scratch folder belongs to this call.
    c.profile = readFile(dir.file(row.profile));
    return c;
}

TEST(ReferenceBuild, BundledTracesGiveIdenticalProfiles) {
    if (!dkmtest::fileExists(DKM_REFERENCE_EXE))
        GTEST_SKIP() << "reference build " << DKM_REFERENCE_EXE << " not built";
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.note);
        Conversion ours = convert(DKM_EXE_PATH, row);
        Conversion ref = convert(DKM_REFERENCE_EXE, row);
        // Fatal, unlike the comparisons below: without a good reference there is nothing to
        // compare with, and the remaining rows are not run.
        ASSERT_EQ(0, ref.run.status) << ref.run.out << ref.run.err;
        // Two empty profiles would compare equal, so the reference must be longer than 1084 bytes.
        ASSERT_GT(ref.profile.size(), 1084u) << "the reference wrote no profile";
        EXPECT_EQ(ref.run.status, ours.run.status);
        EXPECT_EQ(ref.run.out, ours.run.out);
        EXPECT_EQ(ref.profile.size(), ours.profile.size());
        // Compared as a plain condition, so a failure does not print the binary contents; the size
        // check above gives the two lengths.
        EXPECT_TRUE(dkmtest::maskProfileTimes(ref.profile) == dkmtest::maskProfileTimes(ours.profile))
            << "profiles differ";
    }
}

}  // namespace
