// Program entry end to end: the banner of each edition, edition-file
// failures, the prefix rule of edition codes and the path length limit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "cli_e2e_util.h"
#include "test_support.h"

namespace {

using clie2e::banner;
using clie2e::encodeEdition;
using dkmtest::RunResult;

// The tests compare these texts whole with the program's output, so blanks and line feeds count:
// the corrupted text has no full stop and starts its second line with a blank.
const char kCannotRead[] = "Cannot read profiler.dat !!! \nProgram Exiting. \n";
const char kCorrupted[] = "profiler.dat file is corrupted\n Program Exiting \n";
const char kInternalError[] = "Internal Error !!! \nProgram Exiting. \n";

const std::string kHovBanner =
    banner("HOV Zelvo Profiler", " Copyright (c) HOV. All rights reserved.", "ZelvoProfiler_<32|64>");
const std::string kPekBanner =
    banner("QuillonProfiler", " Copyright (c) Quillon. All rights reserved.", "QuillonProfiler_<32|64>");
const std::string kMaruBanner =
    banner("MARU Zelvo Profiler", " Copyright (c) MARU. All rights reserved.", "ZelvoProfiler_<32|64>");
const std::string kJozBanner =
    banner("JOZ Zelvo Profiler", " Copyright (c) JOZ. All rights reserved.", "ZelvoProfiler_<32|64>");

typedef clie2e::InstalledProgram CliEdition;

TEST_F(CliEdition, EachBuiltEditionPrintsItsBannerWithoutArguments) {
    struct Row {
        const char* code;
        const std::string& expected;
    } rows[] = {{"HOV", kHovBanner}, {"PEK", kPekBanner}, {"MARU", kMaruBanner}, {"JOZ", kJozBanner}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        install(clie2e::builtEditionFile(row.code));
        RunResult r = run({});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, row.expected);
        EXPECT_EQ(r.err, "");
    }
}

// The stored line, without its line feed, must be a prefix of a code and not the other way round:
// MA finds MARU, but HOVX finds nothing. Without a line feed the last character is dropped, so HOV
// is compared as HO and still matches. In the 0xFF row the read stops after MAR, which begins MARU
// with or without its last letter.
TEST_F(CliEdition, EditionCodesMatchByPrefix) {
    struct Row {
        std::string stored;
        std::string expected;
        int status;
        const char* note;
    } rows[] = {
        {encodeEdition("JOZ\n"), kJozBanner, 255, "JOZ"},
        {encodeEdition("MARU\n"), kMaruBanner, 255, "MARU"},
        {encodeEdition("MA\n"), kMaruBanner, 255, "MA is a prefix of MARU"},
        {encodeEdition("P\n"), kPekBanner, 255, "P is a prefix of PEK"},
        {encodeEdition("\n"), kHovBanner, 255, "an empty line matches the first code tried"},
        {encodeEdition("HOV"), kHovBanner, 255, "no line feed: the last character takes no part"},
        {encodeEdition("MAR") + "\xff" + encodeEdition("X\n"), kMaruBanner, 255,
         "a stored 0xFF ends the read"},
        {encodeEdition("HOVX\n"), kCorrupted, 255, "longer than any code"},
        {"", kCorrupted, 255, "empty file"},
        {encodeEdition(std::string(120, 'H')), kCorrupted, 255, "a line cut after 98 bytes"},
        {"HOV\n", kCorrupted, 255, "not encoded"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        install(row.stored);
        RunResult r = run({});
        EXPECT_EQ(r.status, row.status);
        // The banner and the corrupted-file text both come with status 255, so the output is what
        // tells a match from a failure.
        EXPECT_EQ(r.out, row.expected);
    }
}

TEST_F(CliEdition, EditionFileFailuresStopBeforeTheArgumentsAreLookedAt) {
    // run() relies on exe_, which only install() sets, so this test keeps the path itself and
    // passes null to leave the edition file out.
    std::string exe = clie2e::installProgram(dir_.path(), nullptr);
    for (const char* arg : {"", "-h", "-d"}) {
        SCOPED_TRACE(arg);
        std::vector<std::string> args;
        // The empty string stands for a run without arguments; it is not passed on as an empty
        // word.
        if (*arg) args.push_back(arg);
        RunResult missing = clie2e::runInstalled(exe, dir_.path(), args);
        EXPECT_EQ(missing.status, 255);
        // With a known edition -h would print the usage text and end with status 1, so this text
        // shows that the edition file is read first.
        EXPECT_EQ(missing.out, kCannotRead);
    }
    dkmtest::writeFile(dir_.file("profiler.dat"), encodeEdition("XYZ\n"));
    RunResult corrupted = clie2e::runInstalled(exe, dir_.path(), {"-h"});
    EXPECT_EQ(corrupted.status, 255);
    EXPECT_EQ(corrupted.out, kCorrupted);
}

TEST_F(CliEdition, TheEditionFileIsFoundBesideTheExecutableNotInTheWorkingFolder) {
    std::string sub = dir_.file("bin");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    std::string exe = clie2e::installProgram(sub, nullptr);
    // A valid JOZ file lies in the working folder as a decoy: a lookup there would print the JOZ
    // banner.
    dkmtest::writeFile(dir_.file("profiler.dat"), clie2e::builtEditionFile("JOZ"));
    RunResult r = clie2e::runInstalled(exe, dir_.path(), {});
    EXPECT_EQ(r.out, kCannotRead);
}

// The edition file's path, with its string end, must fit 256 bytes: a folder
// path of 242 characters is the longest that works.
TEST_F(CliEdition, AnEditionPathBeyond256BytesIsAnInternalError) {
    const std::string edition = clie2e::builtEditionFile("HOV");
    // 242 + 1 for the slash + 12 for profiler.dat + 1 for the string end makes 256; a folder of
    // 243 makes 257.
    struct Row {
        size_t folderLength;
        std::string expected;
    } rows[] = {{242, kHovBanner}, {243, kInternalError}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folderLength);
        std::string folder = dir_.path() + "/";
        // The padding brings the whole path, not just the last folder name, to the wanted length.
        // The scratch path with its slash must not be longer than that, or the unsigned
        // subtraction wraps to a huge count.
        folder += std::string(row.folderLength - folder.size(), 'p');
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        std::string exe = clie2e::installProgram(folder, &edition);
        RunResult r = clie2e::runInstalled(exe, folder, {});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, row.expected);
    }
}

}  // namespace
