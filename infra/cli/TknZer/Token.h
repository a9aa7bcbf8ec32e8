// One recognised word of the command line: its token id, its owned value and
// the mark the parser sets once a handler has consumed it.
#ifndef KSQ_TOKEN_H
#define KSQ_TOKEN_H

#include "ksq_types.h"

class TokenValue;

class Token {
public:
    // Takes ownership of tokenValuePtr (which may be none).
    Token(U16 tokenId, TokenValue* tokenValuePtr)
        : tokenId_(tokenId), tokenValuePtr_(tokenValuePtr), processedFlag_(false) {}
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    virtual ~Token();

    U16 getTokenId() const { return tokenId_; }
    // The value stays owned by the token.
    TokenValue* getTokenValue() const { return tokenValuePtr_; }
    bool isProcessed() const { return processedFlag_; }
    void setProcessedFlag(bool flag) { processedFlag_ = flag; }

private:
    U16 tokenId_;
    TokenValue* tokenValuePtr_;
    bool processedFlag_;
};

#endif
