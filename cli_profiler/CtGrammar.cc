// The command grammar, hand-written LL(1): one function per nonterminal, one
// token of look-ahead through peek/expect. A conversion command reads
//   -c -d A -cfg A -sz A  middle  [-cpu N] [-log N]
// where middle is one of
//   -o A | -w N -o A | -s N [-w N] -o A | -t A [-p A] -i A -o A
// (A a value word, N a number). -date and -time fit nowhere.
#include "CtGrammar.h"

#include <cstdio>

#include "CtLexer.h"
#include "CtScanState.h"
#include "CtTokenIds.h"
#include "Token.h"

static int peekToken() {
    if (gCtScan.grammarLookAhead < 0) gCtScan.grammarLookAhead = yylex();
    return gCtScan.grammarLookAhead;
}

static void consumeToken() {
    gCtScan.grammarLookAhead = -1;
}

static bool expectToken(int id) {
    if (peekToken() != id) return false;
    consumeToken();
    return true;
}

static bool acceptToken(int id) {
    return peekToken() == id ? expectToken(id) : false;
}

void yyerror(const char*) {
    std::printf("Option '%s' is either in the wrong place or has incorrect values.\n", yylval ? yylval : "");
    std::printf("Please follow the examples shown in '-h' option.\n");
}

static int syntaxError() {
    yyerror("syntax error");
    return 1;
}

// -o A
static bool output() {
    return expectToken(TOKEN_PROFILER_OUTPUT) && expectToken(TOKEN_ALPHANUM_CONSTANT);
}

// One of the six middle parts, chosen by the look-ahead.
static bool middle() {
    switch (peekToken()) {
        case TOKEN_PROFILER_OUTPUT:
            return output();
        case TOKEN_DURATION:
            return expectToken(TOKEN_DURATION) && expectToken(TOKEN_NUMBER) && output();
        case TOKEN_START_TIME:
            if (!expectToken(TOKEN_START_TIME) || !expectToken(TOKEN_NUMBER)) return false;
            if (acceptToken(TOKEN_DURATION) && !expectToken(TOKEN_NUMBER)) return false;
            return output();
        case TOKEN_TRACE:
            if (!expectToken(TOKEN_TRACE) || !expectToken(TOKEN_ALPHANUM_CONSTANT)) return false;
            if (acceptToken(TOKEN_PARTITION) && !expectToken(TOKEN_ALPHANUM_CONSTANT)) return false;
            return expectToken(TOKEN_INPUT_TRACE) && expectToken(TOKEN_ALPHANUM_CONSTANT) && output();
        default:
            return false;
    }
}

// nothing | -log N | -cpu N | -cpu N -log N
static bool ending() {
    if (acceptToken(TOKEN_CPU) && !expectToken(TOKEN_NUMBER)) return false;
    if (acceptToken(TOKEN_LOG) && !expectToken(TOKEN_NUMBER)) return false;
    return true;
}

static bool conversion() {
    return expectToken(TOKEN_CONVERT) && expectToken(TOKEN_DRIVE) && expectToken(TOKEN_ALPHANUM_CONSTANT) &&
           expectToken(TOKEN_CFG) && expectToken(TOKEN_ALPHANUM_CONSTANT) && expectToken(TOKEN_DRIVE_SIZE) &&
           expectToken(TOKEN_ALPHANUM_CONSTANT) && middle() && ending();
}

// test1: -a | -h | a conversion command
static int test1() {
    if (acceptToken(TOKEN_TEST1) || acceptToken(TOKEN_HELP)) return 0;
    return conversion() ? 0 : syntaxError();
}

// A first word that cannot start a command: an unrecognised one ends the
// parse at once; a recognised option is reported and the rest of the text is
// still scanned (its words are released with the list).
static int clSubOption() {
    switch (peekToken()) {
        case TOKEN_TEST1:
        case TOKEN_HELP:
        case TOKEN_CONVERT:
            return test1();
        case TOKEN_UNKNOWN:
            yyerror("syntax error");
            return -1;
        default:
            yyerror("syntax error");
            while (yylex() != TOKEN_END_OF_INPUT) {
            }
            return -1;
    }
}

// clOption: clSubOption followed by the end of the text.
static int clOption() {
    int result = clSubOption();
    if (result != 0) return result;
    return peekToken() == TOKEN_END_OF_INPUT ? 0 : syntaxError();
}

int yyparse() {
    gCtScan.grammarLookAhead = -1;
    return clOption();
}

static void releaseTokens() {
    deleteElements(*gLexTokenListPtr);
    delete gLexTokenListPtr;
    gLexTokenListPtr = nullptr;
}

TokenList* tokenizer(char* buffer) {
    initializeLex(buffer);
    int result = yyparse();
    // A list that could not hold every word would give the parser a partial
    // command: it is rejected like a malformed one. (No accepted command comes
    // near the limit of 255 tokens.)
    if (result == 0 && lexTokensDropped()) {
        yyerror("token list full");
        result = 1;
    }
    if (result != 0 && gLexTokenListPtr) releaseTokens();
    releaseLex();
    return gLexTokenListPtr;
}
