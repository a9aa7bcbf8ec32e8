// Profiler option parser: option values reach the parsed object; list
// limits, trace and configuration checks, integer options and the help token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CtEdition.h"
#include "CtTokenIds.h"
#include "DkmProfilerP.h"
#include "DkmProfilerPo.h"
#include "Token.h"
#include "TokenValue.h"
#include "frontend_test_util.h"

namespace {

// The three messages are compared exactly, blanks and line feeds included, so a change to the
// parser's wording must be made here too.
const char kTooManyVds[] = " \n=> Number of VD's exceeded more than 64\n";
const char kBadTrace[] = "Please enter either Linux or windows for -t\n";
const char kBadCfg[] = "Please enter either san or das for -CFG\n";

// Parses a command text the grammar accepts; the result holds the one
// object's pointer (owned by the result) or none, and the parser's output.
struct Parsed {
    // Null until a parse succeeds, which the destructor and object() both allow for. A Parsed must
    // not be copied, as both copies would delete the same objects; the helpers fill one through a
    // pointer.
    ParsedObjectList* objects = nullptr;
    std::string out;
    ~Parsed() {
        if (!objects) return;
        for (U8 i = 0; i < objects->getCount(); ++i) delete objects->get(i);
        delete objects;
    }
    // Gives null when there is no list, when it does not hold exactly one object, or when that
    // object has another type, so one check covers all three.
    test1ParsedObject* object() const {
        return objects && objects->getCount() == 1 ? dynamic_cast<test1ParsedObject*>(objects->get(0))
                                                   : nullptr;
    }
};

void parseList(TokenList* tokens, Parsed* result) {
    // The first token's id selects the parser, so the list must not be empty.
    Test1Parser* parser = Test1Parser::create(tokens->get(0)->getTokenId());
    testing::internal::CaptureStdout();
    result->objects = parser->parse(tokens);
    result->out = testing::internal::GetCapturedStdout();
    delete parser;
}

// ASSERT_NE needs a void function and leaves only this one. After a rejected text the caller goes
// on with objects still null, so it has to check object() itself.
void parseText(const std::string& text, Parsed* result) {
    std::string grammarOut;
    TokenList* tokens = fetest::tokenizeText(text, &grammarOut);
    ASSERT_NE(tokens, nullptr) << grammarOut;
    parseList(tokens, result);
    fetest::freeTokenList(tokens);  // the object must not depend on the tokens
}

std::string colonList(int count, const std::string& prefix) {
    std::string out;
    // colonList(3, "/dev/d") gives "/dev/d0:/dev/d1:/dev/d2". The entries all differ, so the
    // dropping of repeated devices cannot affect the tests of the limit.
    for (int i = 0; i < count; ++i) out += (i ? ":" : "") + prefix + std::to_string(i);
    return out;
}

// Copies the strings the list points to, so that texts and not pointers are compared.
std::vector<std::string> strings(const devList* list) {
    std::vector<std::string> out;
    for (U8 i = 0; i < list->getCount(); ++i) out.push_back(*list->get(i));
    return out;
}

TEST(Test1Parser, GathersEveryOptionIntoOneParsedObject) {
    Parsed p;
    // Some values change on their way to the object: the closing colon adds no third device,
    // LinuxHost counts as Linux and gives 1, and 257 keeps its low eight bits, 257 - 256 = 1.
    parseText(
        "-C -d /dev/sda:/dev/sdb: -cfg SAN -sz 10:20 -t LinuxHost -p parts.txt -i blk.txt -o run1 "
        "-cpu 3 -log 257 ",
        &p);
    test1ParsedObject* o = p.object();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->getTokenId(), TOKEN_CONVERT);
    EXPECT_EQ(strings(o->getDevList()), (std::vector<std::string>{"/dev/sda", "/dev/sdb"}));
    EXPECT_EQ(strings(o->getDevSizeList()), (std::vector<std::string>{"10", "20"}));
    EXPECT_EQ(o->getCfgType(), "SAN");
    EXPECT_EQ(o->getTrace(), 1);
    EXPECT_EQ(o->getPartition(), "parts.txt");
    EXPECT_EQ(o->getInputTrace(), "blk.txt");
    EXPECT_EQ(o->getProfilerOutput(), "run1");
    EXPECT_EQ(o->getCpu(), 3);
    EXPECT_EQ(o->getLog(), 1);
    EXPECT_EQ(o->getDuration(), 0u);
    EXPECT_EQ(o->getStartTime(), 0u);
    EXPECT_EQ(o->getDkmDate(), "");
    EXPECT_EQ(o->getDkmTime(), "");
    EXPECT_EQ(o->getDisplayCtrlId(), 0);
    EXPECT_EQ(p.out, "");
}

TEST(Test1Parser, DefaultsWithoutTraceCpuOrLog) {
    Parsed p;
    parseText("-c -d sda -cfg das -sz 1 -s 5 -w 30 -o out ", &p);
    test1ParsedObject* o = p.object();
    ASSERT_NE(o, nullptr);
    // -t Windows gives 0 as well, so the value alone does not tell whether -t was used.
    EXPECT_EQ(o->getTrace(), 0);  // Windows
    EXPECT_EQ(o->getCpu(), -1);
    EXPECT_EQ(o->getLog(), 0);
    EXPECT_EQ(o->getStartTime(), 5u);
    EXPECT_EQ(o->getDuration(), 30u);
    EXPECT_EQ(o->getInputTrace(), "");
}

TEST(Test1Parser, SplitsDeviceListsAtColons) {
    // The text is cut at each colon and empty pieces are skipped: ":/dev/sda::/dev/sdc" has four
    // pieces, two of them empty, and gives two devices. The number of sizes is not matched against
    // the number of devices.
    struct Row {
        const char* devices;
        std::vector<std::string> expected;
        U8 sizeCount;
        const char* note;
    } rows[] = {
        {"/dev/sda:/dev/sdb:", {"/dev/sda", "/dev/sdb"}, 1, "a trailing separator adds nothing"},
        {"::", {}, 1, "only separators: no device, still accepted"},
        {":/dev/sda::/dev/sdc", {"/dev/sda", "/dev/sdc"}, 1, "leading and doubled separators"},
        {"/dev/sda:/dev/sda", {"/dev/sda"}, 1, "the parsed object drops the repeated path"},
        {"/dev/sda:/dev/SDA", {"/dev/sda", "/dev/SDA"}, 1, "paths compare with case"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        Parsed p;
        parseText(std::string("-c -d ") + row.devices + " -cfg san -sz 10 -o out ", &p);
        ASSERT_NE(p.object(), nullptr);
        EXPECT_EQ(strings(p.object()->getDevList()), row.expected);
        EXPECT_EQ(p.object()->getDevSizeCount(), row.sizeCount);
    }
}

TEST(Test1Parser, SizesKeepTheirRepeats) {
    Parsed p;
    parseText("-c -d /dev/sda:/dev/sda -cfg san -sz 10:10 -o out ", &p);
    ASSERT_NE(p.object(), nullptr);
    // The repeat is dropped from the devices but kept in the sizes, so a size need not have the
    // same position as its device.
    EXPECT_EQ(p.object()->getDevCount(), 1);
    EXPECT_EQ(p.object()->getDevSizeCount(), 2);
}

TEST(Test1Parser, AcceptsSixtyFourEntriesAndRejectsTheSixtyFifth) {
    // Each list has its own limit, so 64 devices and 64 sizes pass together. In the last row "::"
    // adds two empty pieces; counting them would make 66.
    struct Row {
        std::string devices;
        std::string sizes;
        bool accepted;
        const char* note;
    } rows[] = {
        {colonList(64, "/dev/d"), colonList(64, ""), true, "64 devices and sizes"},
        {colonList(65, "/dev/d"), "1", false, "65 devices"},
        {"/dev/a", colonList(65, ""), false, "65 sizes"},
        {colonList(64, "/dev/d") + "::", "1", true, "empty pieces do not count"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        Parsed p;
        parseText("-c -d " + row.devices + " -cfg san -sz " + row.sizes + " -o out ", &p);
        EXPECT_EQ(p.object() != nullptr, row.accepted);
        EXPECT_EQ(p.out, row.accepted ? "" : kTooManyVds);
    }
}

TEST(Test1Parser, TraceValueIsMatchedByItsPrefix) {
    // The value must begin with the full word linux or windows, in any case, and what follows is
    // ignored. Lin and win are too short to match.
    struct Row {
        const char* value;
        int trace;  // -1: rejected
    } rows[] = {{"linux", 1},       {"LinuxHost", 1}, {"LINUX", 1}, {"WINDOWS", 0},
                {"Windows2008", 0}, {"win", -1},      {"Lin", -1},  {"xLinux", -1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        Parsed p;
        // -i is included because the grammar does not take -t without it.
        parseText(std::string("-c -d sda -cfg san -sz 1 -t ") + row.value + " -i t -o out ", &p);
        if (row.trace < 0) {
            EXPECT_EQ(p.object(), nullptr);
            EXPECT_EQ(p.out, kBadTrace);
        } else {
            ASSERT_NE(p.object(), nullptr);
            EXPECT_EQ(p.object()->getTrace(), row.trace);
            EXPECT_EQ(p.out, "");
        }
    }
}

TEST(Test1Parser, ConfigurationMustBeSanOrDas) {
    // The whole word must match here, unlike the -t value: sans is refused although it starts with
    // san.
    struct Row {
        const char* value;
        bool accepted;
    } rows[] = {{"san", true}, {"SAN", true}, {"Das", true}, {"sans", false}, {"sa", false}, {"nas", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        Parsed p;
        parseText(std::string("-c -d sda -cfg ") + row.value + " -sz 1 -o out ", &p);
        EXPECT_EQ(p.object() != nullptr, row.accepted);
        EXPECT_EQ(p.out, row.accepted ? "" : kBadCfg);
        if (row.accepted) {
            // The value is kept as typed, so code that compares it later must ignore case.
            EXPECT_EQ(p.object()->getCfgType(), row.value);
        }
    }
}

TEST(Test1Parser, LogKeepsTheLowEightBits) {
    // The result is a U8, so only the remainder after division by 256 survives. 256 gives 0, which
    // reads the same as a command without -log.
    struct Row {
        const char* value;
        U8 log;
    } rows[] = {{"0", 0}, {"1", 1}, {"255", 255}, {"256", 0}, {"257", 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        Parsed p;
        parseText(std::string("-c -d sda -cfg san -sz 1 -o out -log ") + row.value + " ", &p);
        ASSERT_NE(p.object(), nullptr);
        EXPECT_EQ(p.object()->getLog(), row.log);
    }
}

TEST(Test1Parser, HelpPrintsTheUsageTextAndRejects) {
    // Set before the parse, since the heading expected below is the one for this edition.
    OEM_Profiler = DKM_HOV;
    Parsed p;
    parseText("-h ", &p);
    // The grammar accepts -h, yet the parser returns no list, so the result alone does not tell
    // help from a refused command.
    EXPECT_EQ(p.objects, nullptr);
    // rfind limited to position 0 can match only at the start, so this checks how the output
    // begins.
    EXPECT_EQ(p.out.rfind("\n HOV Zelvo Profiler, Version : 1.1.0 \n", 0), 0u);
    EXPECT_NE(p.out.find("\n USAGE :\n"), std::string::npos);
}

TEST(Test1Parser, TestCommandGivesAnObjectWithDefaults) {
    Parsed p;
    parseText("-a ", &p);
    ASSERT_NE(p.object(), nullptr);
    EXPECT_EQ(p.object()->getTokenId(), TOKEN_TEST1);
    EXPECT_EQ(p.object()->getDevCount(), 0);
    EXPECT_EQ(p.object()->getCpu(), -1);
}

TEST(Test1Parser, RegistersSupportedIdsAndAHandlerPerOption) {
    // The caller owns the returned list and deletes it.
    TokenIdList* ids = Test1Parser::getSupportedTokenId();
    ASSERT_NE(ids, nullptr);
    ASSERT_EQ(ids->getCount(), 3);
    EXPECT_EQ(ids->get(0), TOKEN_TEST1);
    EXPECT_EQ(ids->get(1), TOKEN_CONVERT);
    EXPECT_EQ(ids->get(2), TOKEN_HELP);
    delete ids;
    Test1Parser parser(TOKEN_CONVERT);
    EXPECT_EQ(parser.getHandlerCount(), 17);
}

// Token lists the grammar never produces, built by hand.
class Test1ParserTokens : public ::testing::Test {
public:
    // Frees the list that list_ points to at the end. A test that replaces the list must free the
    // old one first, as the loops below do.
    void TearDown() override { fetest::freeTokenList(list_); }
    Test1ParserTokens& word(U16 id, const char* text) {
        list_->add(new Token(id, new TokenValueStr(text)));
        return *this;
    }
    // Holds an int value where word() holds text; the integer options depend on this difference.
    Test1ParserTokens& number(int value) {
        list_->add(new Token(TOKEN_NUMBER, new TokenValueInt(value)));
        return *this;
    }
    // Builds a token with a null value, which a handler has to notice before it reads the value.
    Test1ParserTokens& bare(U16 id) {
        list_->add(new Token(id, nullptr));
        return *this;
    }
    // 4 is not an upper limit: one test below adds nine tokens.
    TokenList* list_ = new TokenList(4);
};

TEST_F(Test1ParserTokens, OptionsAtTheEndOfTheListRejectWithoutMessage) {
    // With the option as last token there is nothing at the next index, and each handler must
    // notice that before it reads a value. This refusal prints nothing, unlike a wrong -t or -cfg
    // value.
    const U16 options[] = {TOKEN_DRIVE,     TOKEN_DRIVE_SIZE,  TOKEN_TRACE,
                           TOKEN_PARTITION, TOKEN_INPUT_TRACE, TOKEN_PROFILER_OUTPUT,
                           TOKEN_DATE,      TOKEN_TIME,        TOKEN_CFG,
                           TOKEN_LOG,       TOKEN_CPU,         TOKEN_DURATION,
                           TOKEN_START_TIME};
    for (U16 id : options) {
        SCOPED_TRACE(id);
        fetest::freeTokenList(list_);
        list_ = new TokenList(4);
        word(TOKEN_CONVERT, "c").word(id, "opt");
        Parsed p;
        parseList(list_, &p);
        EXPECT_EQ(p.objects, nullptr);
        EXPECT_EQ(p.out, "");
    }
}

TEST_F(Test1ParserTokens, StringOptionFollowedByAnotherKindLeavesItsFieldUnchanged) {
    word(TOKEN_CONVERT, "c").word(TOKEN_PROFILER_OUTPUT, "o").word(TOKEN_ALPHANUM_CONSTANT, "first");
    // 5 is not text, so this second -o is passed over and "first" stays. The parse goes on, as the
    // date and time after it show; the grammar rejects both of those options, so only a hand-built
    // list brings them here.
    word(TOKEN_PROFILER_OUTPUT, "o").number(5);
    word(TOKEN_DATE, "date").word(TOKEN_ALPHANUM_CONSTANT, "2024-01-01");
    word(TOKEN_TIME, "time").word(TOKEN_ALPHANUM_CONSTANT, "10:00");
    Parsed p;
    parseList(list_, &p);
    ASSERT_NE(p.object(), nullptr);
    EXPECT_EQ(p.object()->getProfilerOutput(), "first");
    EXPECT_EQ(p.object()->getDkmDate(), "2024-01-01");
    EXPECT_EQ(p.object()->getDkmTime(), "10:00");
}

TEST_F(Test1ParserTokens, RepeatedOptionsKeepTheLastValueAndListsAppend) {
    // A list option adds to what is there, so "a:b" and "c" give three devices. A single value is
    // overwritten, so the CPU ends as 9.
    word(TOKEN_CONVERT, "c").word(TOKEN_DRIVE, "d").word(TOKEN_ALPHANUM_CONSTANT, "a:b");
    word(TOKEN_DRIVE, "d").word(TOKEN_ALPHANUM_CONSTANT, "c");
    word(TOKEN_CPU, "cpu").number(1).word(TOKEN_CPU, "cpu").number(9);
    Parsed p;
    parseList(list_, &p);
    ASSERT_NE(p.object(), nullptr);
    EXPECT_EQ(strings(p.object()->getDevList()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(p.object()->getCpu(), 9);
}

TEST_F(Test1ParserTokens, TheSixtyFourLimitCoversRepeatedLists) {
    word(TOKEN_CONVERT, "c")
        .word(TOKEN_DRIVE_SIZE, "sz")
        .word(TOKEN_ALPHANUM_CONSTANT, colonList(60, "").c_str());
    // 60 + 5 = 65: neither list is over the limit alone, so the count has to carry over from one
    // -sz to the next. The repeated sizes 0 to 4 count as well.
    word(TOKEN_DRIVE_SIZE, "sz").word(TOKEN_ALPHANUM_CONSTANT, colonList(5, "").c_str());
    Parsed p;
    parseList(list_, &p);
    EXPECT_EQ(p.objects, nullptr);
    EXPECT_EQ(p.out, kTooManyVds);
}

TEST_F(Test1ParserTokens, IntegerOptionsNeedANumberToken) {
    // "10" is text here, not a number token. An integer option then refuses the whole command,
    // where a string option with the wrong kind of value is passed over.
    word(TOKEN_CONVERT, "c").word(TOKEN_DURATION, "w").word(TOKEN_ALPHANUM_CONSTANT, "10");
    Parsed p;
    parseList(list_, &p);
    EXPECT_EQ(p.objects, nullptr);
    EXPECT_EQ(p.out, "");
}

TEST_F(Test1ParserTokens, ValueTokensWithoutValueReject) {
    // The string option refuses here too: a missing value is treated more strictly than one of the
    // wrong kind.
    struct Row {
        U16 option;
        U16 valueId;
        const char* note;
    } rows[] = {{TOKEN_DRIVE, TOKEN_ALPHANUM_CONSTANT, "list option"},
                {TOKEN_PARTITION, TOKEN_ALPHANUM_CONSTANT, "string option"},
                {TOKEN_LOG, TOKEN_NUMBER, "integer option"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        fetest::freeTokenList(list_);
        list_ = new TokenList(4);
        word(TOKEN_CONVERT, "c").word(row.option, "opt").bare(row.valueId);
        Parsed p;
        parseList(list_, &p);
        EXPECT_EQ(p.objects, nullptr);
    }
}

TEST_F(Test1ParserTokens, HandlersCheckTheirOwnTokenId) {
    word(TOKEN_DRIVE, "d").word(TOKEN_ALPHANUM_CONSTANT, "x");
    Test1Parser parser(TOKEN_CONVERT);
    // The handlers run directly, without parse, on a list that starts with -d. Each must compare
    // the token's id with its own and return -1 on a mismatch, or it would take "x" as its value.
    EXPECT_EQ(parser.convertToken(list_, 0), -1);
    EXPECT_EQ(parser.handleCfgToken(list_, 0), -1);
    EXPECT_EQ(parser.handleLogToken(list_, 0), -1);
    EXPECT_EQ(parser.driveSizeToken(list_, 0), -1);
    EXPECT_EQ(parser.helpToken(list_, 0), -1);
    // Checked before driveToken runs: a refused token must stay unmarked, so that the matching
    // handler can still take it and return 0.
    EXPECT_FALSE(list_->get(0)->isProcessed());
    EXPECT_EQ(parser.driveToken(list_, 0), 0);
}

}  // namespace
