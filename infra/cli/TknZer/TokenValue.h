// The value a scanned word carries: a number or a text.
#ifndef KSQ_TOKEN_VALUE_H
#define KSQ_TOKEN_VALUE_H

#include <string>

// Callers know the kind of value from the token id: number tokens carry a
// TokenValueInt, every other token the scanner makes a TokenValueStr.
class TokenValue {
public:
    TokenValue() = default;
    TokenValue(const TokenValue&) = delete;
    TokenValue& operator=(const TokenValue&) = delete;

    virtual void dummy() {}
    virtual std::string toString() = 0;
    // Pure with a body: every value class declares its own destructor.
    virtual ~TokenValue() = 0;
};

class TokenValueInt : public TokenValue {
public:
    explicit TokenValueInt(int value) : value_(value) {}
    ~TokenValueInt() override;

    int getValue() const { return value_; }
    // Decimal, as "%d" prints it.
    std::string toString() override;

private:
    int value_;
};

class TokenValueStr : public TokenValue {
public:
    explicit TokenValueStr(const std::string& value) : value_(value) {}
    ~TokenValueStr() override;

    // Valid while the value exists.
    std::string& getValue() { return value_; }
    std::string toString() override { return value_; }

private:
    std::string value_;
};

#endif
