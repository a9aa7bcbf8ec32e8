// Edition selection: the path beside the executable, decoding with the key,
// the prefix rule of matching.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "CtEdition.h"
#include "CtEditionFile.h"

namespace {

// The tests cover three separate steps: building the path of the edition file, decoding its
// content and matching the decoded text to an edition. This helper adds the key to each byte, the
// reverse of what decoding does, so the tables can give stored content as readable text. The
// decode helper feeds such bytes to the decoder through a stream, without needing a real edition
// file.
std::string encode(const std::string& plain) {
    std::string out;
    for (char c : plain) out += static_cast<char>(static_cast<unsigned char>(c) + key);
    return out;
}

std::string decode(const std::string& stored) {
    std::string bytes = stored;
    // Opening a zero-length memory stream may fail, in which case the temporary file stands in and
    // reads as empty.
    FILE* fp = fmemopen(bytes.empty() ? nullptr : bytes.data(), bytes.size(), "rb");
    if (!fp) fp = std::tmpfile();  // an empty file
    char text[CT_EDITION_TEXT_SIZE];
    // Filling the buffer with a visible character means a missing string end shows up as extra
    // text instead of being hidden by zeros.
    std::memset(text, 'X', sizeof text);
    ctDecodeEdition(fp, text);
    std::fclose(fp);
    return text;
}

TEST(CtEditionFile, DecodesUpToAndIncludingTheLineFeed) {
    struct Row {
        std::string stored;
        std::string decoded;
        const char* note;
    } rows[] = {
        {encode("JOZ\n"), "JOZ\n", "one line"},
        {encode("HOV\nPEK\n"), "HOV\n", "stops after the first line feed"},
        {encode("HOV"), "HOV", "no line feed"},
        {"", "", "empty file"},
        {encode("MAR") + "\xff" + encode("X\n"), "MAR", "a stored 0xFF byte ends the read"},
        {encode(std::string(120, 'A')), std::string(98, 'A'), "at most 98 bytes"},
        {encode(std::string(97, 'A') + "\n"), std::string(97, 'A') + "\n", "98 bytes with the line feed"},
    };
    // The limit counts the line feed: 120 letters are cut to 98, while 97 letters and a line feed
    // just fit. The 0xFF byte is stored raw, without the key, and the text before it is kept.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        EXPECT_EQ(decode(row.stored), row.decoded);
    }
}

TEST(CtEditionFile, MatchesTheLineWithoutItsLastCharacterAsAPrefix) {
    struct Row {
        const char* text;
        int edition;
        const char* note;
    } rows[] = {
        {"HOV\n", DKM_HOV, "HOV"},
        {"PEK\n", DKM_PEK, "PEK"},
        {"MARU\n", DKM_MARU, "MARU"},
        {"JOZ\n", DKM_JOZ, "JOZ"},
        {"\n", DKM_HOV, "empty prefix matches the first code tried"},
        {"MA\n", DKM_MARU, "prefix of MARU"},
        {"P\n", DKM_PEK, "prefix of PEK"},
        {"HOV", DKM_HOV, "no line feed: the V takes no part"},
        {"J", DKM_HOV, "a single character is an empty prefix"},
        {"HOVX\n", 0, "longer than the code"},
        {"hov\n", 0, "case matters"},
        {"", 0, "empty text"},
        {"MARUX", DKM_MARU, "last character ignored whatever it is"},
    };
    // The last character is dropped before comparing, so "HOV" is tested as "HO" and "J" as
    // nothing, which fits the first code tried. Empty text has no character to drop and gives 0.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        EXPECT_EQ(ctMatchEdition(row.text), row.edition);
    }
    // This is as long as decoded text can get, 98 characters, and it must simply match nothing.
    EXPECT_EQ(ctMatchEdition((std::string(97, 'A') + "\n").c_str()), 0);
}

TEST(CtEditionFile, BuildsThePathBesideTheExecutableOnlyWhenItFits) {
    char path[CT_EDITION_PATH_SIZE];
    const std::string exe = "/opt/dkm/bin/ZelvoProfiler_64";
    ASSERT_EQ(ctEditionPath(exe.c_str(), exe.size(), path, sizeof path), 0);
    EXPECT_STREQ(path, "/opt/dkm/bin/profiler.dat");

    // The only slash is the first character, and it must be kept so that the result stays an
    // absolute path.
    ASSERT_EQ(ctEditionPath("/prog", 5, path, sizeof path), 0);
    EXPECT_STREQ(path, "/profiler.dat");

    // "/" + "profiler.dat" + string end = 14 bytes after the directory.
    std::string dir242 = "/" + std::string(241, 'd');
    std::string fits = dir242 + "/exe";
    // The directory's 242 characters and the 14 bytes make 256, and the resulting text is 255
    // long.
    ASSERT_EQ(ctEditionPath(fits.c_str(), fits.size(), path, sizeof path), 0);
    EXPECT_EQ(std::string(path), dir242 + "/profiler.dat");
    EXPECT_EQ(std::string(path).size(), 255u);

    // One more character in the directory needs 257 bytes, and the call reports -1 instead of
    // giving a shortened path.
    std::string tooLong = dir242 + "d/exe";
    path[0] = '\0';
    EXPECT_EQ(ctEditionPath(tooLong.c_str(), tooLong.size(), path, sizeof path), -1);
}

}  // namespace
