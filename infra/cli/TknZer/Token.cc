// A token destroys its value together with itself.
#include "Token.h"

#include "TokenValue.h"

Token::~Token() {
    delete tokenValuePtr_;
}
