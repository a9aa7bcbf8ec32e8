// Parser framework: handler registration and lookup, the dispatch loop and
// the first-token handler.
#include "Parser.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "Token.h"
#include "TokenValue.h"
#include "frontend_test_util.h"

namespace {

// A parser whose handlers record the indexes they were called with.
class RecordingParser : public Parser {
public:
    explicit RecordingParser(U16 tokenId) : Parser(tokenId) {}
    // The tests call parseTokenList() directly, so this override has nothing to do.
    ParsedObjectList* parse(TokenList*) override { return nullptr; }

    // Returning 0 lets the dispatch loop go on. The token is not marked processed: that is left to
    // each handler, and this one only records.
    int record(TokenList*, U8 index) {
        calls.push_back(index);
        return 0;
    }
    int recordTwo(TokenList*, U8 index) {
        // The offset tells the two recorders apart: 101 means that this handler ran for index 1,
        // while a plain 1 would come from record().
        calls.push_back(100 + index);
        return 0;
    }
    // Consumes the following token as its value.
    int consumeNext(TokenList* list, U8 index) {
        // Records its own index, then marks the next token without checking that there is one, so
        // a row using this handler must supply a following token.
        calls.push_back(index);
        list->get(static_cast<U8>(index + 1))->setProcessedFlag(true);
        return 0;
    }
    int stop(TokenList*, U8 index) {
        calls.push_back(index);
        return 7;
    }
    void add(U16 id, int (RecordingParser::*m)(TokenList*, U8)) {
        // The null pointer refers to no object; it only gives makeFunctor() the functor type to
        // produce.
        registerTokenHandlerMethod(id, makeFunctor(static_cast<TokenHandlerMethod*>(nullptr), *this, m));
    }

    std::vector<int> calls;
};

class TokenListFixture : public ::testing::Test {
protected:
    // Each test starts with an empty list; TearDown() frees the list together with the tokens
    // added to it.
    void SetUp() override { list_ = new TokenList(4); }
    void TearDown() override { fetest::freeTokenList(list_); }
    void tokens(const std::vector<U16>& ids) {
        // The token takes ownership of its value, so freeing the tokens later releases the values
        // as well.
        for (U16 id : ids) list_->add(new Token(id, new TokenValueStr("v")));
    }
    bool processed(U8 i) { return list_->get(i)->isProcessed(); }
    TokenList* list_ = nullptr;
};

// The alias gives the tests below the suite name ParserTest.
typedef TokenListFixture ParserTest;

using Handler = int (RecordingParser::*)(TokenList*, U8);

// Handlers registered in order on a parser for command id 4, then one parse of the tokens.
struct DispatchRow {
    // Order matters, since a later entry for the same id replaces an earlier one.
    std::vector<std::pair<U16, Handler>> handlers;
    std::vector<U16> tokens;
    int result;
    std::vector<int> calls;       // indexes the handlers saw (recordTwo adds 100)
    std::vector<bool> processed;  // marks after the parse; empty: not checked
    const char* note;
};

// In the row with consumeNext, token 0 goes to the built-in first-token handler, which records
// nothing. Index 1 is recorded and marks index 2, so the next call is recordTwo for index 3,
// giving {1, 103}. In the row with stop, index 2 returns 7 and index 3 is never reached.
TEST_F(ParserTest, DispatchesEachUnprocessedTokenToTheHandlerOfItsId) {
    const DispatchRow rows[] = {
        {{},
         {4, 5, 2},
         0,
         {},
         {true, false, false},
         "without registrations only the command token is processed"},
        {{{5, &RecordingParser::record}, {5, &RecordingParser::recordTwo}, {4, &RecordingParser::record}},
         {4, 5},
         0,
         {0, 101},
         {false, false},
         "the latest registration for an id wins, also over the first-token handler"},
        {{{5, &RecordingParser::consumeNext}, {2, &RecordingParser::recordTwo}},
         {4, 5, 2, 2},
         0,
         {1, 103},
         {},
         "a token a handler marked processed is not dispatched"},
        {{{5, &RecordingParser::stop}, {2, &RecordingParser::record}},
         {4, 2, 5, 2},
         7,
         {1, 2},
         {},
         "the first nonzero result stops the loop and is returned"},
        {{}, {}, 0, {}, {}, "an empty list parses to zero"},
    };
    for (const DispatchRow& row : rows) {
        SCOPED_TRACE(row.note);
        // Frees the list left by SetUp() or by the previous row; the last row's list is left to
        // TearDown().
        fetest::freeTokenList(list_);
        list_ = new TokenList(4);
        // A new parser for each row keeps handlers and recorded calls from carrying over.
        RecordingParser parser(4);
        for (const auto& handler : row.handlers) parser.add(handler.first, handler.second);
        tokens(row.tokens);
        EXPECT_EQ(parser.parseTokenList(list_), row.result);
        EXPECT_EQ(parser.calls, row.calls);
        // Bounded by the expected marks and not by the tokens, so a row with an empty vector
        // checks none.
        for (size_t i = 0; i < row.processed.size(); ++i)
            EXPECT_EQ(processed(static_cast<U8>(i)), row.processed[i]) << "token " << i;
    }
}

TEST_F(ParserTest, FirstTokenHandlerRejectsAnyOtherToken) {
    RecordingParser parser(4);
    tokens({5, 4});
    // Token 0 has id 5 but the parser was built for 4: the handler reports failure and leaves the
    // mark alone, so nothing is taken as processed by mistake.
    EXPECT_EQ(parser.handleFirstToken(list_, 0), -1);
    EXPECT_FALSE(processed(0));
    EXPECT_EQ(parser.handleFirstToken(list_, 1), 0);
    EXPECT_TRUE(processed(1));
}

TEST_F(ParserTest, UnknownIdsGoToTheDefaultHandler) {
    RecordingParser parser(4);
    // The lookup falls back to a functor bound to this parser's defaultMethod. The cast to Parser&
    // makes the object type match the base-class method, so that the two functors compare equal.
    EXPECT_TRUE(parser.findTokenHandlerMethod(99) == makeFunctor(static_cast<TokenHandlerMethod*>(nullptr),
                                                                 static_cast<Parser&>(parser),
                                                                 &Parser::defaultMethod));
    tokens({99});
    // Zero without a mark means that an unknown token is passed over and does not stop the
    // dispatch loop.
    EXPECT_EQ(parser.defaultMethod(list_, 0), 0);
    EXPECT_FALSE(processed(0));
}

TEST_F(ParserTest, AFullHandlerTableRefusesFurtherEntries) {
    RecordingParser parser(4);
    EXPECT_EQ(parser.getHandlerCount(), 1);  // the first-token handler
    // Offers ids 10 to 54. One slot is already taken by the constructor's handler, so 39 more fill
    // the table at 40 and ids 49 to 54 are dropped without replacing anything.
    for (int i = 0; i < 45; ++i) parser.add(static_cast<U16>(10 + i), &RecordingParser::record);
    EXPECT_EQ(parser.getHandlerCount(), Parser::MAX_TOKEN_HANDLER_METHODS);
    tokens({48, 49});  // the 39th registration is the last stored
    EXPECT_EQ(parser.parseTokenList(list_), 0);
    // Id 48 at index 0 reaches record(). Id 49 at index 1 falls to the default handler, which
    // records nothing and returns 0.
    EXPECT_EQ(parser.calls, (std::vector<int>{0}));
}

}  // namespace
