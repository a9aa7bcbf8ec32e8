// Owner of one command's token list: runs the grammar-driven scanner over the
// command text and releases the tokens when destroyed.
#ifndef KSQ_TOKENIZER_H
#define KSQ_TOKENIZER_H

#include <string>

#include "ArrayList.h"

// Provided by the command's grammar unit: tokenises and checks one command
// text; the token list when the command is well formed, otherwise none (after
// the error lines). The list then belongs to the caller.
[[nodiscard]] TokenList* tokenizer(char* buffer);

class Tokenizer {
public:
    Tokenizer() : tokenListPtr_(nullptr) {}
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;
    // Destroys every token, first to last, then the list.
    virtual ~Tokenizer();

    // The token list (still owned by the Tokenizer), or none when the command
    // was rejected.
    [[nodiscard]] TokenList* tokenize(const std::string& command);

private:
    void release();

    TokenList* tokenListPtr_;
};

#endif
