// The token-list owner between scanning and parsing.
#include "Tokenizer.h"

#include <cstring>

#include "Token.h"

Tokenizer::~Tokenizer() {
    release();
}

void Tokenizer::release() {
    if (!tokenListPtr_) return;
    deleteElements(*tokenListPtr_);
    delete tokenListPtr_;
    tokenListPtr_ = nullptr;
}

TokenList* Tokenizer::tokenize(const std::string& command) {
    release();
    // The scanner reads a writable text; the tokens copy what they keep, so
    // the copy is released as soon as scanning ends.
    char* text = new char[command.size() + 1];
    if (!text) return nullptr;
    std::memcpy(text, command.c_str(), command.size() + 1);
    tokenListPtr_ = tokenizer(text);
    delete[] text;
    return tokenListPtr_;
}
