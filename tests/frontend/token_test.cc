// Tokens and token values: value ownership, text forms.
#include "Token.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "TokenValue.h"

namespace {

// A value that reports its own destruction.
class WatchedValue : public TokenValue {
public:
    // The flag belongs to the test and must outlive this value, since the destructor writes to it.
    explicit WatchedValue(bool* destroyed) : destroyed_(destroyed) {}
    ~WatchedValue() override { *destroyed_ = true; }
    std::string toString() override { return "watched"; }

private:
    bool* destroyed_;
};

TEST(Token, DestroysItsValueWithItself) {
    bool destroyed = false;
    Token* token = new Token(2, new WatchedValue(&destroyed));
    EXPECT_EQ(token->getTokenValue()->toString(), "watched");
    EXPECT_FALSE(destroyed);
    // The flag lives on the test's stack, so it can still be read once the token and its value are
    // gone.
    delete token;
    EXPECT_TRUE(destroyed);
}

TEST(Token, WithoutValueIsDestroyedCleanly) {
    // A null value is allowed, and code reading tokens must check for it before asking for text.
    Token* token = new Token(13, nullptr);
    EXPECT_EQ(token->getTokenValue(), nullptr);
    delete token;
}

TEST(TokenValueInt, ToStringIsPlainDecimal) {
    struct Row {
        // INT_MIN is the delicate row: its magnitude, 2147483648, does not fit in an int, so a
        // conversion that negated the value first would overflow.
        int value;
        const char* expected;
    } rows[] = {{0, "0"}, {42, "42"}, {-7, "-7"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        TokenValueInt value(row.value);
        EXPECT_EQ(value.getValue(), row.value);
        EXPECT_EQ(value.toString(), row.expected);
    }
}

TEST(TokenValueStr, KeepsItsOwnCopyIncludingAnEmptyText) {
    std::string source = "sdb";
    TokenValueStr value(source);
    source = "changed";
    EXPECT_EQ(value.getValue(), "sdb");
    // getValue() returns a reference to the stored text, so appending through it turns "sdb" into
    // "sdb1" for toString() too.
    value.getValue() += "1";
    EXPECT_EQ(value.toString(), "sdb1");
    TokenValueStr empty("");
    EXPECT_EQ(empty.toString(), "");
}

TEST(TokenValue, DispatchesThroughTheBase) {
    TokenValue* values[] = {new TokenValueInt(3), new TokenValueStr("san")};
    EXPECT_EQ(values[0]->toString(), "3");
    EXPECT_EQ(values[1]->toString(), "san");
    for (TokenValue* v : values) {
        v->dummy();
        // Deleting through the base pointer relies on TokenValue's virtual destructor to run the
        // derived one.
        delete v;
    }
}

}  // namespace
