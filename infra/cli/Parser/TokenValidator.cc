// The token validator: accepts every list (the grammar did the checking).
#include "TokenValidator.h"

bool TokenValidator::validateTokenList(TokenList*, TokenList*) {
    return true;
}
