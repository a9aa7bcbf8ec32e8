// Manual mode end to end: the real executable converts trace files given on
// the command line; profile bytes, standard output and exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using dkmtest::errorLine;
using dkmtest::kSuccessLine;
using dkmtest::readFile;
using dkmtest::RunResult;
using dkmtest::TempDir;
using dkmtest::writeFile;

// No line feed ends the prompt, so whatever the program prints next continues on the same line.
// The tests compare standard output as a whole and therefore join this text directly to the first
// expected message.
const char kPrompt[] = "\nDescription of the trace file :";

std::string fixture(const std::string& name) {
    return readFile(dkmtest::sourcePath("tests/data/" + name));
}

// Splits a command line at blanks only. A run of blanks yields no empty word, but there is no
// quoting either, so an argument that must be empty or contain a blank has to go through the
// vector overload of run. For the last word, end is npos: substr then takes the rest of the line,
// and the next search from npos finds nothing and ends the loop.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    size_t pos = 0;
    while ((pos = line.find_first_not_of(' ', pos)) != std::string::npos) {
        size_t end = line.find(' ', pos);
        out.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

// Gives each test a scratch folder of its own holding a partitions copy and a trace under fixed
// names. The program runs inside that folder, so relative names on the command line, the profiles
// and dkmp.log all resolve there. A test may overwrite either input before its first run.
class ManualMode : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir_.file("parts.txt"), fixture("partitions-sample.txt"));
        writeFile(dir_.file("trace.txt"), fixture("blkparse-t-sample.txt"));
    }
    // The input becomes the program's standard input and answers the description prompt. The
    // default suits tests that don't look at the description.
    RunResult run(const std::vector<std::string>& args, const std::string& input = "test\n") {
        std::vector<std::string> argv{DKM_EXE_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return dkmtest::runProgram(argv, dir_.path(), input);
    }
    RunResult run(const std::string& args, const std::string& input = "test\n") {
        return run(words(args), input);
    }
    // Builds the options of a valid Linux conversion of the two files from SetUp. Devices and
    // sizes are colon-separated lists that must have equal counts, or the program refuses them.
    // The output name comes last, so callers can append further options to the result.
    std::string linux(const std::string& devs, const std::string& sizes, const std::string& out) {
        return "-D " + devs + " -CFG das -SZ " + sizes + " -T Linux -P parts.txt -I trace.txt -O " + out;
    }
    TempDir dir_;
};

// Progress shown after the last hand-off (reading stopped at the per-CPU
// summary), then 100% once the whole file is consumed.
std::string progressAtSummary(const std::string& trace) {
    // The position just after the line feed of the summary heading, since that line has been read
    // by the time reading stops. The trace must contain this heading: with npos the addition would
    // wrap round to a small, meaningless offset.
    size_t stop = trace.find("CPU0 (sda):\n") + std::string("CPU0 (sda):\n").size();
    char buf[64];
    // Both values are converted before the division because an integer quotient would be 0 for any
    // stop short of the end. The carriage return belongs to the expected bytes, as each progress
    // text overwrites the previous one on a terminal.
    std::snprintf(buf, sizeof buf, "Processed...%2.0f%%\r",
                  static_cast<float>(stop) / static_cast<float>(trace.size()) * 100.0f);
    return buf;
}

TEST_F(ManualMode, ConvertsLinuxTraceIntoByteExactProfile) {
    // The description deliberately contains a comma and quotes, which are blanked before they
    // reach the comma-separated, quoted header fields.
    RunResult r = run(linux("/dev/sda:/dev/sdb", "500:250", "run1"), "disk test, run \"1\"\n");
    ASSERT_EQ(0, r.status) << r.out;
    // The fixture's metadata and flush completions and its partition lines
    // are left out of the profile: the operator is told before the outcome.
    EXPECT_EQ(
        std::string(kPrompt) + progressAtSummary(fixture("blkparse-t-sample.txt")) + "Processed...100%\r" +
            "Warning: 4 of 10 completions (40.0%, 1.0 MB) not profiled for their request type: WFS 2, RM 2\n"
            "Warning: 21 trace lines of devices outside the device list skipped: 8,1 (21)\n" +
            kSuccessLine,
        r.out);

    // The sample's profile, byte for byte apart from the two header times.
    std::string bytes = readFile(dir_.file("run1.dt"));
    // The masked times differ from run to run, so they are left out here and checked on their own
    // below.
    EXPECT_EQ(
        dkmtest::maskProfileTimes(readFile(dkmtest::sourcePath("tests/data/blkparse-t-sample.expected.dt"))),
        dkmtest::maskProfileTimes(bytes));
    size_t eol = bytes.find('\n');

    // Times: the finalisation time, and the trace length (67 ms) in whole seconds.
    std::vector<std::string> fields;
    // Splits the header line at its separators. The loop ends at the first separator beyond the
    // line feed, or when none is left, so the text after the last separator is not stored: "a, b,
    // c" gives a and b. Fields 11 and 12 lie well before that point.
    for (size_t s = 0, c; (c = bytes.find(", ", s)) < eol; s = c + 2)
        fields.push_back(bytes.substr(s, c - s));
    long long start = std::stoll(fields[11]), end = std::stoll(fields[12]);
    EXPECT_EQ(0, end - start);
    // The start time comes from the clock at conversion, not from the trace, so it can only be
    // compared with the present. The five seconds allow for the time that passes between the run
    // and this check.
    EXPECT_LE(std::llabs(start - static_cast<long long>(std::time(nullptr))), 5);
}

// Windows traces need no partitions copy, so -P is absent. The Disk column selects the device:
// disks 0 and 2 match disk0 and Disk2, which appear in the records with their list positions 0 and
// 1.
TEST_F(ManualMode, ConvertsWindowsXperfText) {
    writeFile(dir_.file("xperf.txt"),
              "DiskRead, TimeStamp, Thread, Irp, Elapsed, Size, Offset, a, QD, b, c, d, e, Process, Disk\n"
              "DiskRead, 1000000, 1, 2, 500, 0x1000, 0x2000, 0, 3, 0, 0, 0, 0, System (4), 0\n"
              "DiskWrite, 3500000, 1, 2, 900, 0x200, 0x0, 0, 1, 0, 0, 0, 0, sql server (77), 2\n");
    RunResult r = run("-D disk0:Disk2 -CFG san -SZ 100:200 -T Windows -I xperf.txt -O win1");
    ASSERT_EQ(0, r.status) << r.out;
    std::string bytes = readFile(dir_.file("win1.dt"));
    // The records start after a 1084-byte header and 991 bytes for each of the two devices. Offset
    // 0x2000 and size 0x1000 are 8192 and 4096 bytes, hence sector 16 and 8 sectors of 512 bytes.
    // Time 1000000 is written as 1000, while the elapsed 500 stays as it is. "sql server (77)" is
    // split into process id 77 and a name without its blank. Two latency lines per device follow,
    // the second carrying the elapsed time and a count of 1.
    EXPECT_EQ(
        "16, 8, \"R\", \"disk0\", 0, 4, \"System\", 1000,500, 0, 3, Reserved\n"
        "0, 1, \"W\", \"Disk2\", 1, 77, \"sqlserver\", 3500,900, 0, 1, Reserved\n"
        "0, 0, 0, 0, 0, 0.000000, 0\n"
        "0, 500, 1, 0, 1, 0.000000, 0\n"
        "0, 0, 0, 0, 0, 0.000000, 0\n"
        "0, 900, 1, 0, 1, 0.000000, 0\n",
        bytes.substr(1084 + 2 * 991));
}

// The length limits apply to the last component of the output name: dir/ab has six characters but
// is refused for the two of ab, and a trailing slash leaves an empty name. In contrast, no/dir/out
// passes that check and fails only when the profile is created.
TEST_F(ManualMode, RefusalsAndFailuresExitWithStatus3) {
    const std::string sixtyFour(64, 'n'), sixtyFive(65, 'n'), longPath(300, 'p');
    struct Row {
        std::vector<std::string> args;
        std::string expectedOut;  // after the prompt where the prompt is shown
        // True when the run got as far as asking for the description. Moving a check in the
        // program to the other side of the prompt changes this value for its row.
        bool prompt;
        const char* note;
    } rows[] = {
        {words("-D : -CFG das -SZ 10 -T Linux -P parts.txt -I trace.txt -O out"),
         "Please enter valid device count\n", false, "no device"},
        {words("-D /dev/sda:/dev/sdb -CFG das -SZ 10 -T Linux -P parts.txt -I trace.txt -O out"),
         "Please enter valid device capacity for all provided devices\n", false, "one size for two devices"},
        {words("-D /dev/sda:/dev/sda -CFG das -SZ 10:10 -T Linux -P parts.txt -I trace.txt -O out"),
         "Please enter valid device capacity for all provided devices\n", false, "duplicate device removed"},
        {words("-D /dev/sda -CFG das -SZ 10 -T Linux -I trace.txt -O out"),
         "Please enter valid path for -p option\n", false, "Linux without partitions copy"},
        {words("-D /dev/sda -CFG das -SZ 10 -T Linux -P parts.txt -I " + longPath + " -O out"),
         "Too Long input string\n", false, "path over 255 characters"},
        {words("-D /dev/sda -CFG das -SZ 10 -T Linux -P parts.txt -I trace.txt -O ab"),
         errorLine(29, "Output trace name invalid (max 64 characters. min 3 characters)\n"), false, "ab"},
        {words("-D /dev/sda -CFG das -SZ 10 -T Linux -P parts.txt -I trace.txt -O dir/ab"),
         errorLine(29, "Output trace name invalid (max 64 characters. min 3 characters)\n"), false, "dir/ab"},
        {words("-D /dev/sda -CFG das -SZ 10 -T Linux -P parts.txt -I trace.txt -O ab/dir/ab/dir/"),
         errorLine(29, "Output trace name invalid (max 64 characters. min 3 characters)\n"), false,
         "empty last"},
        {words("-D /dev/sda -CFG das -SZ 10 -T Linux -P parts.txt -I trace.txt -O " + sixtyFive),
         errorLine(29, "Output trace name invalid (max 64 characters. min 3 characters)\n"), false,
         "65 chars"},
        {words("-D /dev/sda -CFG das -SZ 0 -T Linux -P parts.txt -I trace.txt -O out"),
         errorLine(34, "Please enter valid device capacity in GB\n"), true, "size 0"},
        {words("-D /dev/sda -CFG das -SZ -5 -T Linux -P parts.txt -I trace.txt -O out"),
         errorLine(34, "Please enter valid device capacity in GB\n"), true, "size -5"},
        {words("-D /dev/sda -CFG das -SZ abc -T Linux -P parts.txt -I trace.txt -O out"),
         errorLine(34, "Please enter valid device capacity in GB\n"), true, "size abc"},
        {words("-D sda -CFG das -SZ 10 -T Linux -P parts.txt -I trace.txt -O out"),
         errorLine(1, "Invalid device list\n"), true, "Linux path without second component"},
        {words("-D /dev/mapper/vg -CFG das -SZ 10 -T Linux -P parts.txt -I trace.txt -O out"),
         "Processed...100%\r" + errorLine(1, "Invalid device list\n"), true, "mapper is not in the copy"},
        {words("-D /dev/sda -CFG das -SZ 10 -T Linux -P parts.txt -I missing.txt -O out"),
         errorLine(3, "Invalid trace file\n"), true, "missing trace"},
        {words("-D /dev/sda -CFG das -SZ 10 -T Linux -P nothere.txt -I trace.txt -O out"),
         "Processed...100%\r" + errorLine(4, "Invalid proc file\n"), true, "missing partitions copy"},
        {words("-D /dev/sda -CFG das -SZ 10 -T Linux -P parts.txt -I trace.txt -O no/dir/out"),
         "Cannot create the profile no/dir/out.dt: No such file or directory\n" +
             errorLine(12, "File Creation error\n"),
         true, "output folder missing"},
        {words("-D /dev/sda -CFG das -SZ 10 -T Linux -P parts.txt -I trace.txt -O out -log 2"), "", false,
         "log 2 does nothing"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        RunResult r = run(row.args);
        EXPECT_EQ(3, r.status);
        // The whole output is compared, so an additional message fails a row just as a missing one
        // does.
        EXPECT_EQ((row.prompt ? std::string(kPrompt) : std::string()) + row.expectedOut, r.out);
    }
}

TEST_F(ManualMode, AcceptedEdgeValues) {
    struct Row {
        std::string args;
        const char* profile;
        const char* note;
    } rows[] = {
        {linux("/dev/sda", "500GB", std::string(64, 'n')), nullptr, "64-character name; 500GB counts as 500"},
        {linux("/dev/sda", "500", "abc") + " -cpu 11", "abc.dt", "cpu out of range behaves as absent"},
        {linux("/dev/sda", "500", "abc") + " -cpu 0 -log 0", "abc.dt", "cpu 0 and log 0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        RunResult r = run(row.args);
        EXPECT_EQ(0, r.status) << r.out;
        // A null profile stands for the 64-character name, the longest one accepted; 65 characters
        // are refused in the test above.
        std::string name = row.profile ? row.profile : std::string(64, 'n') + ".dt";
        EXPECT_TRUE(dkmtest::fileExists(dir_.file(name)));
    }
    std::string bytes = readFile(dir_.file(std::string(64, 'n') + ".dt"));
    EXPECT_NE(std::string::npos, bytes.find(", 500, Reserved\n")) << "capacity 500 in the VD line";
}

// Replaces both inputs so that the partitions copy knows mapper as device 254,0, the number used
// by the single trace line. With the sample copy the same device path is refused as an invalid
// device list.
TEST_F(ManualMode, LinuxDeviceNameIsTheSecondPathComponent) {
    writeFile(dir_.file("parts.txt"), "major minor  #blocks  name\n\n 254 0 100 mapper\n");
    writeFile(dir_.file("trace.txt"), "254,0 0 1 1.000000000 7 C R 800 + 8 ( 1000) [0]\n");
    RunResult r = run(linux("/dev/mapper/vg", "10", "dmap"));
    ASSERT_EQ(0, r.status) << r.out;
    const std::string record = "800, 8, \"R\", \"mapper\", 0, 7, \"NULL\", 1000,1, 0, 0, Reserved\n";
    // With one device the records start at 1084 + 991 = 2075. The trace time of 1 second becomes
    // 1000 and the 1000 ns in parentheses become 1. The line names no process, so the name is
    // written as NULL beside process id 7.
    EXPECT_EQ(record, readFile(dir_.file("dmap.dt")).substr(2075, record.size()));
}

TEST_F(ManualMode, DescriptionFromStandardInput) {
    // The row using this expects 100 + 2 + 153 = 255 characters: blanking replaces one character
    // by one, so it does not change where the cut falls.
    const std::string longLine = std::string(100, 'a') + ",\"" + std::string(198, 'b');  // 300 characters
    struct Row {
        std::string input;
        std::string expected;
        const char* note;
    } rows[] = {
        {"", "trace_file", "end of input"},
        {"\n", "trace_file", "empty line"},
        {"disk test, run 1\n", "disk test  run 1", "commas become blanks"},
        {longLine + "\n", std::string(100, 'a') + "  " + std::string(153, 'b'),
         "cut to 255, quote and comma blanked"},
        {"disk test\r\n", "disk test", "CR LF ends the line"},
        {"\r\n", "trace_file", "empty CR LF line"},
        {"a\tb\x1b[31mred\r\n", "a b [31mred", "TAB and ESC become blanks"},
        {"cr\rin\x7f the\x01middle\n", "cr in  the middle", "stray CR, DEL and other C0 characters"},
        {"\xc3\xa9t\xc3\xa9\n", "\xc3\xa9t\xc3\xa9", "bytes above 127 stay"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        RunResult r = run(linux("/dev/sda", "10", "desc"), row.input);
        // Each row writes the same desc.dt, so a failed run must stop the test here; otherwise the
        // next check could read the profile of an earlier row.
        ASSERT_EQ(0, r.status) << r.out;
        std::string bytes = readFile(dir_.file("desc.dt"));
        // The quotes and the following profile name pin down both ends of the description, so
        // leftover characters such as a carriage return or an uncut tail fail the match.
        EXPECT_NE(std::string::npos, bytes.find(", \"" + row.expected + "\", \"desc.dt\", "));
    }
}

TEST_F(ManualMode, DiagnosticLogReceivesProgressAndOnRequestDetail) {
    RunResult r = run(linux("/dev/sda:/dev/sdb", "1:2", "logged"));
    ASSERT_EQ(0, r.status);
    // Read before the second run in the same folder, because the absence of detail can only be
    // shown while no run with -log 1 has written there.
    std::string log = readFile(dir_.file("dkmp.log"));
    EXPECT_NE(std::string::npos, log.find(" : Starting Profiler\n"));
    EXPECT_NE(std::string::npos, log.find(" : Header Written \n"));
    EXPECT_EQ(std::string::npos, log.find("devC 2")) << "detail only with -log 1";

    r = run(linux("/dev/sda:/dev/sdb", "1:2", "logged") + " -log 1");
    ASSERT_EQ(0, r.status);
    log = readFile(dir_.file("dkmp.log"));
    EXPECT_NE(std::string::npos, log.find(" : devC 2\n"));
    EXPECT_NE(std::string::npos, log.find(" : devname sdb\n"));
    EXPECT_NE(std::string::npos, log.find("===============REC [ 0 ]==========================\n"));
    EXPECT_NE(std::string::npos, log.find("start_lba   (123457)\n"));
}

}  // namespace
