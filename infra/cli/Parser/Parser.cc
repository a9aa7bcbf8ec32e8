// The parser skeleton: handler registration, lookup and the dispatch loop.
#include "Parser.h"

#include "Token.h"

// Routes each unprocessed token of a command to the handler found for its id. The constructor
// binds the fallback and the command-word handler, further handlers can be registered after it,
// and parseTokenList then looks one up per token. Handlers report progress through the tokens'
// processed flags, so one that consumes and marks later tokens keeps the loop from visiting them
// again.
Parser::Parser(U16 tokenId)
    : masterTokenListPtr_(nullptr),
      handlerMethodIndex_(0),
      ctlDisplayIdList_(4),
      tokenId_(tokenId),
      parsedObjectPtr_(nullptr) {
    for (_TokenHandlerMethodInfoT& entry : list_) entry.tokenId = 0;
    // Both functors made here store this object's address, so they are valid only for this
    // instance; Parser is not copyable.
    defaultMethod_ = makeFunctor(static_cast<TokenHandlerMethod*>(nullptr), *this, &Parser::defaultMethod);
    registerTokenHandlerMethod(
        tokenId_, makeFunctor(static_cast<TokenHandlerMethod*>(nullptr), *this, &Parser::handleFirstToken));
}

Parser::~Parser() {
    if (!masterTokenListPtr_) return;
    deleteElements(*masterTokenListPtr_);
    delete masterTokenListPtr_;
}

void Parser::registerTokenHandlerMethod(U16 tokenId, TokenHandlerMethod method) {
    if (handlerMethodIndex_ >= MAX_TOKEN_HANDLER_METHODS) return;
    list_[handlerMethodIndex_].tokenId = tokenId;
    list_[handlerMethodIndex_].method = method;
    ++handlerMethodIndex_;
}

TokenHandlerMethod Parser::findTokenHandlerMethod(U16 tokenId) const {
    // Searching from the newest entry lets a later registration for the command word win over
    // handleFirstToken in entry 0. The signed index can reach -1, which ends the loop.
    for (int i = handlerMethodIndex_ - 1; i >= 0; --i) {
        if (list_[i].tokenId == tokenId) return list_[i].method;
    }
    return defaultMethod_;
}

int Parser::defaultMethod(TokenList*, U8) {
    return 0;
}

// Not const: handlers are bound through member-function pointers of one type.
// NOLINTNEXTLINE(readability-make-member-function-const)
int Parser::handleFirstToken(TokenList* tokenListPtr, U8 tokenIndex) {
    Token* token = tokenListPtr->get(tokenIndex);
    if (!token || token->getTokenId() != tokenId_) return -1;
    token->setProcessedFlag(true);
    return 0;
}

// Not const: it runs handlers bound to this object.
// NOLINTNEXTLINE(readability-make-member-function-const)
int Parser::parseTokenList(TokenList* tokenListPtr) {
    int result = 0;
    for (TokenListIterator it(tokenListPtr, 0); !it.isDone() && result == 0; it.next()) {
        Token* token = it.getCurrentItem();
        if (!token || token->isProcessed()) continue;
        result = findTokenHandlerMethod(token->getTokenId())(tokenListPtr, it.getCurrentIndex());
    }
    return result;
}
