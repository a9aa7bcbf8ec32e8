// The command scanner: matching rules per start state (longest match, first
// rule wins a tie), the actions that make tokens, and yylex.
#include "CtLexer.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "CtLexInput.h"
#include "CtLexMatch.h"
#include "CtReserveWord.h"
#include "CtScanState.h"
#include "CtTokenIds.h"
#include "Token.h"
#include "TokenValue.h"

TokenList* gLexTokenListPtr = nullptr;
char* yylval = nullptr;
CtScanState gCtScan = kCtScanStart;

static int command_context = 0;  // command word's new context once it is read
static char yytext[YYLMAX];      // the current match

enum LexAction {
    ACT_COMMAND_WORD,
    ACT_IGNORE,
    ACT_OPTION_WORD,
    ACT_QUOTED,
    ACT_NUMBER,
    ACT_OPTION_LINE_FEED,
    ACT_VALUE_WORD,
};

struct LexRule {
    int startState;
    size_t (*match)();
    LexAction action;
};

// Within a state the rows are in priority order.
// start state, matching rule, action
static const LexRule kLexRules[] = {
    {SCAN_COMMAND, matchCommandWord, ACT_COMMAND_WORD},
    {SCAN_COMMAND, matchLineFeed, ACT_IGNORE},
    {SCAN_OPTION, matchOptionWord, ACT_OPTION_WORD},
    {SCAN_OPTION, matchQuoted, ACT_QUOTED},
    {SCAN_OPTION, matchNumber, ACT_NUMBER},
    {SCAN_OPTION, matchLineFeed, ACT_OPTION_LINE_FEED},
    {SCAN_VALUE, matchValueWord, ACT_VALUE_WORD},
};
static_assert(sizeof kLexRules / sizeof kLexRules[0] == 7, "seven scanner rules");

// --- Actions

// Makes a heap copy of text the remembered text (yylval).
static void remember(const char* text) {
    size_t len = std::strlen(text);
    char* copy = new char[len + 1];
    if (!copy) lexFatal("out of dynamic memory in the command scanner");
    std::memcpy(copy, text, len + 1);
    delete[] yylval;
    yylval = copy;
}

// Appends a token; once the list holds its 255 tokens further ones are dropped
// (and the grammar's caller rejects the command).
static void addToken(U16 id, TokenValue* value) {
    Token* token = value ? new Token(id, value) : nullptr;
    if (!token) {
        delete value;
        lexFatal("out of dynamic memory in the command scanner");
    }
    if (!gLexTokenListPtr) {
        delete token;
        gCtScan.tokensDropped = true;
        return;
    }
    U8 before = gLexTokenListPtr->getCount();
    gLexTokenListPtr->add(token);
    if (gLexTokenListPtr->getCount() == before) {
        delete token;
        gCtScan.tokensDropped = true;
    }
}

// text is "-word" or "word" without white space; word points into it. The
// command rule stores the row's new context and leaves the scanner in the
// option state, even for an option row read as the first word (its context
// then becomes a start state or "any", in which no command row applies). An
// option word enters the value state when its option takes a value.
static int reservedWord(const char* text, const char* word, bool commandRule) {
    int id = TOKEN_UNKNOWN;
    int newContext = command_context;
    validate_reserve_word(command_context, word, &id, nullptr, &newContext);
    if (id != TOKEN_UNKNOWN) {
        addToken(static_cast<U16>(id), new TokenValueStr(word));
        if (commandRule) {
            command_context = newContext;
            gCtScan.startState = SCAN_OPTION;
        } else if (newContext != RESERVE_WORD_ANY && newContext <= SCAN_VALUE) {
            gCtScan.startState = newContext;
        }
    }
    remember(text);
    return id;
}

// The word starts after one leading "-"; white space around it goes, so the
// text becomes the word with its "-" (if any) and without white space.
static int wordAction(bool commandRule) {
    char* text = commandRule ? ltrim(yytext) : yytext;
    char* word = skip_command_option_prefix(text);
    ltrim(rtrim(word));
    return reservedWord(text, word, commandRule);
}

static int quotedAction() {
    char* text = ltrim(rtrim(yytext));
    text[std::strlen(text) - 1] = '\0';
    addToken(TOKEN_ALPHANUM_CONSTANT, new TokenValueStr(text + 1));
    remember(text + 1);
    return TOKEN_ALPHANUM_CONSTANT;
}

// Decimal digits; values beyond the int range give INT_MAX.
static int numberAction() {
    rtrim(yytext);
    long long value = 0;
    for (const char* p = yytext; *p; ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT_MAX) value = INT_MAX;
    }
    addToken(TOKEN_NUMBER, new TokenValueInt(static_cast<int>(value)));
    remember(yytext);
    return TOKEN_NUMBER;
}

// A value is never looked up: whatever follows a value-taking option is its value.
static int valueAction() {
    char* text = ltrim(rtrim(yytext));
    addToken(TOKEN_ALPHANUM_CONSTANT, new TokenValueStr(text));
    gCtScan.startState = SCAN_OPTION;
    remember(text);
    return TOKEN_ALPHANUM_CONSTANT;
}

// Token id to return, or -1 when the match makes no token.
static int runAction(LexAction action) {
    switch (action) {
        case ACT_COMMAND_WORD:
            return wordAction(true);
        case ACT_OPTION_WORD:
            return wordAction(false);
        case ACT_QUOTED:
            return quotedAction();
        case ACT_NUMBER:
            return numberAction();
        case ACT_VALUE_WORD:
            return valueAction();
        case ACT_OPTION_LINE_FEED:
            command_context = 0;
            gCtScan.startState = SCAN_COMMAND;
            return -1;
        case ACT_IGNORE:
            return -1;
    }
    return -1;
}

// The longest match among the current state's rules; the first rule listed wins a tie.
static const LexRule* bestRule(size_t* length) {
    const LexRule* best = nullptr;
    *length = 0;
    for (const LexRule& rule : kLexRules) {
        if (rule.startState != gCtScan.startState) continue;
        size_t n = rule.match();
        if (n > *length) {
            *length = n;
            best = &rule;
        }
    }
    return best;
}

int yylex() {
    for (;;) {
        if (lexInputPeek(0) < 0) return TOKEN_END_OF_INPUT;
        size_t length = 0;
        const LexRule* rule = bestRule(&length);
        if (!rule) {  // no rule matches here: echo the character
            char echoed[2];
            lexInputTake(1, echoed);
            std::putchar(static_cast<unsigned char>(echoed[0]));
            continue;
        }
        if (length >= YYLMAX) lexFatal("token too large, exceeds YYLMAX");
        lexInputTake(length, yytext);
        int id = runAction(rule->action);
        if (id >= 0) return id;
    }
}

TokenList* initializeLex(char* buffer) {
    lexInputStart(buffer);
    gCtScan.tokensDropped = false;
    gLexTokenListPtr = new TokenList(4);
    if (!gLexTokenListPtr) lexFatal("out of dynamic memory in the command scanner");
    return gLexTokenListPtr;
}

bool lexTokensDropped() {
    return gCtScan.tokensDropped;
}

void releaseLex() {
    lexInputRelease();
    delete[] yylval;
    yylval = nullptr;
}

void resetLex() {
    releaseLex();
    parser_input_buffer = nullptr;
    parser_input_buffer_curr_pos = nullptr;
    gLexTokenListPtr = nullptr;
    command_context = 0;
    gCtScan = kCtScanStart;
}
