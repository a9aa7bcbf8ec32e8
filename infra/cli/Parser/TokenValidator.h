// Check of a command's token list against a parser's master tokens.
#ifndef KSQ_TOKEN_VALIDATOR_H
#define KSQ_TOKEN_VALIDATOR_H

#include "ArrayList.h"

class TokenValidator {
public:
    // The grammar has already checked the words and their order, so every
    // list is accepted.
    [[nodiscard]] static bool validateTokenList(TokenList* srcTokenList, TokenList* destTokenListPtr);
};

#endif
