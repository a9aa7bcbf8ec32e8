// Helpers of the front-end tests: scan or tokenise one command text in-process
// (the scanner is put back to its start-up state around every use) and
// release token lists. Header-only: the test binary is built from *_test.cc.
#ifndef FRONTEND_TEST_UTIL_H
#define FRONTEND_TEST_UTIL_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ArrayList.h"
#include "CtGrammar.h"
#include "CtLexer.h"
#include "DkmCommandReset.h"
#include "Token.h"
#include "TokenValue.h"
#include "grammar_rejection.h"

namespace fetest {

// One token as the scanner stored it: id and value text.
struct ScannedToken {
    int id;
    std::string value;
    bool operator==(const ScannedToken& o) const { return id == o.id && value == o.value; }
};

inline std::ostream& operator<<(std::ostream& os, const ScannedToken& t) {
    return os << "{" << t.id << ", \"" << t.value << "\"}";
}

struct ScanResult {
    std::vector<int> returned;         // yylex results up to (without) the end of input
    std::vector<ScannedToken> tokens;  // what the token list holds
    std::string out;                   // echoed characters
    std::string remembered;            // the remembered text after the last word
};

inline std::vector<ScannedToken> describe(const TokenList* list) {
    std::vector<ScannedToken> out;
    for (U8 i = 0; list && i < list->getCount(); ++i) {
        Token* token = list->get(i);
        out.push_back(
            {token->getTokenId(), token->getTokenValue() ? token->getTokenValue()->toString() : ""});
    }
    return out;
}

inline void freeTokenList(TokenList* list) {
    for (U8 i = 0; list && i < list->getCount(); ++i) delete list->get(i);
    delete list;
}

inline std::vector<char> writable(const std::string& text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    return buffer;
}

// Runs yylex over text until the end of input.
inline ScanResult scanAll(const std::string& text) {
    dkm_command_reset_for_test();
    std::vector<char> buffer = writable(text);
    ScanResult result;
    testing::internal::CaptureStdout();
    TokenList* list = initializeLex(buffer.data());
    for (int id = yylex(); id != 0; id = yylex()) result.returned.push_back(id);
    result.out = testing::internal::GetCapturedStdout();
    result.tokens = describe(list);
    result.remembered = yylval ? yylval : "";
    freeTokenList(list);
    dkm_command_reset_for_test();
    return result;
}

// tokenizer() over text. The list (none when rejected) belongs to the caller;
// out receives standard output.
inline TokenList* tokenizeText(const std::string& text, std::string* out) {
    dkm_command_reset_for_test();
    std::vector<char> buffer = writable(text);
    testing::internal::CaptureStdout();
    TokenList* list = tokenizer(buffer.data());
    std::string captured = testing::internal::GetCapturedStdout();
    if (out) *out = captured;
    dkm_command_reset_for_test();
    return list;
}

using dkmtest::rejection;

}  // namespace fetest

#endif
