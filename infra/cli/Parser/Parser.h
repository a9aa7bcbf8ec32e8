// Base of every command parser: a table of token handlers keyed by token id
// and the loop that hands each unprocessed token to its handler.
#ifndef KSQ_PARSER_H
#define KSQ_PARSER_H

#include "ArrayList.h"
#include "CBFunctor.h"
#include "ksq_types.h"

// A handler receives the whole token list and the index of the token that
// selected it; 0 lets the loop go on, anything else stops it.
typedef CBFunctor2wRet<TokenList*, U8, int> TokenHandlerMethod;

typedef struct {
    U16 tokenId;
    TokenHandlerMethod method;  // empty while the entry is unused
} _TokenHandlerMethodInfoT;

class Parser {
public:
    enum { MAX_TOKEN_HANDLER_METHODS = 40 };

    // Registers handleFirstToken for tokenId, the command word's id.
    explicit Parser(U16 tokenId);
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // A new list of new parsed objects (both owned by the caller), or none
    // when the tokens are rejected.
    [[nodiscard]] virtual ParsedObjectList* parse(TokenList* tokenListPtr) = 0;
    // Destroys the master tokens and their list.
    virtual ~Parser();

    // Stores the pair in the next free entry. Entries are never replaced; once
    // all MAX_TOKEN_HANDLER_METHODS are in use further entries are refused.
    void registerTokenHandlerMethod(U16 tokenId, TokenHandlerMethod method);
    // The most recently registered handler for tokenId, else defaultMethod.
    TokenHandlerMethod findTokenHandlerMethod(U16 tokenId) const;
    U8 getHandlerCount() const { return handlerMethodIndex_; }

    // Accepts and leaves the token unprocessed.
    int defaultMethod(TokenList* tokenListPtr, U8 tokenIndex);
    // Marks the command token processed; -1 for any other token.
    int handleFirstToken(TokenList* tokenListPtr, U8 tokenIndex);
    // 0 when every handler called returned 0, else the first other result.
    [[nodiscard]] int parseTokenList(TokenList* tokenListPtr);

protected:
    TokenList* masterTokenListPtr_;  // the tokens this parser knows; owned
    U8 handlerMethodIndex_;          // entries of list_ in use
    _TokenHandlerMethodInfoT list_[MAX_TOKEN_HANDLER_METHODS];
    ArrayList<U8> ctlDisplayIdList_;  // display-control ids; the framework adds none
    U16 tokenId_;                     // the command token the parser was created for
    TokenHandlerMethod defaultMethod_;
    KsqCliParsedObject* parsedObjectPtr_;  // for subclasses; unused here
};

#endif
