// Parser framework: handler registration and lookup, the dispatch loop and
// the first-token handler.
#include "Parser.h"

#include <gtest/gtest.h>

#include <vector>

#include "Token.h"
#include "TokenValue.h"
#include "frontend_test_util.h"

namespace {

// A parser whose handlers record the indexes they were called with.
class RecordingParser : public Parser {
public:
    explicit RecordingParser(U16 tokenId) : Parser(tokenId) {}
    ParsedObjectList* parse(TokenList*) override { return nullptr; }

    int record(TokenList*, U8 index) {
        calls.push_back(index);
        return 0;
    }
    int recordTwo(TokenList*, U8 index) {
        calls.push_back(100 + index);
        return 0;
    }
    // Consumes the following token as its value.
    int consumeNext(TokenList* list, U8 index) {
        calls.push_back(index);
        list->get(static_cast<U8>(index + 1))->setProcessedFlag(true);
        return 0;
    }
    int stop(TokenList*, U8 index) {
        calls.push_back(index);
        return 7;
    }
    void add(U16 id, int (RecordingParser::*m)(TokenList*, U8)) {
        registerTokenHandlerMethod(id, makeFunctor(static_cast<TokenHandlerMethod*>(nullptr), *this, m));
    }

    std::vector<int> calls;
};

class TokenListFixture : public ::testing::Test {
protected:
    void SetUp() override { list_ = new TokenList(4); }
    void TearDown() override { fetest::freeTokenList(list_); }
    void tokens(std::initializer_list<U16> ids) {
        for (U16 id : ids) list_->add(new Token(id, new TokenValueStr("v")));
    }
    bool processed(U8 i) { return list_->get(i)->isProcessed(); }
    TokenList* list_ = nullptr;
};

typedef TokenListFixture ParserTest;

TEST_F(ParserTest, WithoutRegistrationsOnlyTheCommandTokenIsProcessed) {
    RecordingParser parser(4);
    EXPECT_EQ(parser.getHandlerCount(), 1);
    tokens({4, 5, 2});
    EXPECT_EQ(parser.parseTokenList(list_), 0);
    EXPECT_TRUE(processed(0));
    EXPECT_FALSE(processed(1));
    EXPECT_FALSE(processed(2));
}

TEST_F(ParserTest, FirstTokenHandlerRejectsAnyOtherToken) {
    RecordingParser parser(4);
    tokens({5, 4});
    EXPECT_EQ(parser.handleFirstToken(list_, 0), -1);
    EXPECT_FALSE(processed(0));
    EXPECT_EQ(parser.handleFirstToken(list_, 1), 0);
    EXPECT_TRUE(processed(1));
}

TEST_F(ParserTest, TheLatestRegistrationForAnIdWins) {
    RecordingParser parser(4);
    parser.add(5, &RecordingParser::record);
    parser.add(5, &RecordingParser::recordTwo);
    parser.add(4, &RecordingParser::record);  // overrides the first-token handler
    tokens({4, 5});
    EXPECT_EQ(parser.parseTokenList(list_), 0);
    EXPECT_EQ(parser.calls, (std::vector<int>{0, 101}));
    EXPECT_FALSE(processed(0));
}

TEST_F(ParserTest, ProcessedTokensAreNotDispatched) {
    RecordingParser parser(4);
    parser.add(5, &RecordingParser::consumeNext);
    parser.add(2, &RecordingParser::recordTwo);
    tokens({4, 5, 2, 2});
    EXPECT_EQ(parser.parseTokenList(list_), 0);
    EXPECT_EQ(parser.calls, (std::vector<int>{1, 103}));
}

TEST_F(ParserTest, TheFirstNonZeroResultStopsTheLoop) {
    RecordingParser parser(4);
    parser.add(5, &RecordingParser::stop);
    parser.add(2, &RecordingParser::record);
    tokens({4, 2, 5, 2});
    EXPECT_EQ(parser.parseTokenList(list_), 7);
    EXPECT_EQ(parser.calls, (std::vector<int>{1, 2}));
}

TEST_F(ParserTest, UnknownIdsGoToTheDefaultHandler) {
    RecordingParser parser(4);
    EXPECT_TRUE(parser.findTokenHandlerMethod(99) == makeFunctor(static_cast<TokenHandlerMethod*>(nullptr),
                                                                 static_cast<Parser&>(parser),
                                                                 &Parser::defaultMethod));
    tokens({99});
    EXPECT_EQ(parser.defaultMethod(list_, 0), 0);
    EXPECT_FALSE(processed(0));
}

TEST_F(ParserTest, AFullHandlerTableRefusesFurtherEntries) {
    RecordingParser parser(4);
    for (int i = 0; i < 45; ++i) parser.add(static_cast<U16>(10 + i), &RecordingParser::record);
    EXPECT_EQ(parser.getHandlerCount(), Parser::MAX_TOKEN_HANDLER_METHODS);
    tokens({48, 49});  // the 39th registration is the last stored
    EXPECT_EQ(parser.parseTokenList(list_), 0);
    EXPECT_EQ(parser.calls, (std::vector<int>{0}));
}

TEST_F(ParserTest, AnEmptyListParsesToZero) {
    RecordingParser parser(4);
    EXPECT_EQ(parser.parseTokenList(list_), 0);
}

}  // namespace
