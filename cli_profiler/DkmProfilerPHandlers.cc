// The profiler option parser's token handlers: the five shapes (command word,
// help, list, string, integer) and the option-specific checks.
#include <strings.h>

#include <cstdio>

#include "CtEdition.h"
#include "CtTokenIds.h"
#include "DkmProfilerP.h"
#include "DkmProfilerUsage.h"
#include "Token.h"
#include "TokenValue.h"

// Turns an option token and the token behind it into a value held by the parser. Each shape first
// checks through tokenWithId that it was called for its own token, then looks one token ahead when
// the option needs a value. The option handlers supply the token id and the target field, and
// reduce the outcome to 0 or -1. Values collect in the parser's fields across the calls, and parse
// builds its result from them once the tokens are accepted.
static Token* tokenWithId(TokenList* tokenListPtr, U8 tokenIndex, U16 tokenId) {
    Token* token = tokenListPtr->get(tokenIndex);
    return token && token->getTokenId() == tokenId ? token : nullptr;
}

// The token after tokenIndex, or none at the end of the list.
static Token* followingToken(TokenList* tokenListPtr, U8 tokenIndex) {
    // The iterator starts on the option itself, so one step reaches the value; an option that ends
    // the command is done after that step and yields none.
    TokenListIterator it(tokenListPtr, tokenIndex);
    it.next();
    return it.isDone() ? nullptr : it.getCurrentItem();
}

int Test1Parser::commandToken(TokenList* tokenListPtr, U8 tokenIndex, U16 tokenId) {
    Token* token = tokenWithId(tokenListPtr, tokenIndex, tokenId);
    if (!token) return -1;
    token->setProcessedFlag(true);
    return 0;
}

// The value is split at ':'; empty pieces add nothing, duplicates stay (the
// parsed object removes repeated device paths).
int Test1Parser::listOption(TokenList* tokenListPtr, U8 tokenIndex, U16 tokenId, devList& list) {
    if (!tokenWithId(tokenListPtr, tokenIndex, tokenId)) return -1;
    Token* valueToken = followingToken(tokenListPtr, tokenIndex);
    // The value is mandatory: an option at the end of the command, or followed by a token without
    // a value, is rejected.
    if (!valueToken || !valueToken->getTokenValue()) return -1;
    const std::string value = valueToken->getTokenValue()->toString();
    // With "/dev/sda::/dev/sdb" (18 characters) the pieces are 0 to 8, the empty 9 to 9, which is
    // skipped, and 10 to 18; start then becomes 19 and the loop ends.
    for (size_t start = 0; start <= value.size();) {
        size_t end = value.find(':', start);
        if (end == std::string::npos) end = value.size();
        if (end > start) {
            // Tested before adding: the 64th piece finds a count of 63 and goes in, the 65th finds
            // 64 and rejects the option. Pieces already added stay in the list until the
            // destructor frees them.
            if (list.getCount() >= MAX_VD_COUNT) {
                std::printf(" \n=> Number of VD's exceeded more than 64\n");
                return -1;
            }
            std::string* piece = new std::string(value, start, end - start);
            U8 before = list.getCount();
            if (piece) list.add(piece);
            // An unchanged count means the list did not take the string, so it is still owned
            // here.
            if (list.getCount() == before) {
                delete piece;
                return -1;
            }
        }
        start = end + 1;
    }
    return 0;
}

Test1Parser::StringOptionResult Test1Parser::stringOption(TokenList* tokenListPtr, U8 tokenIndex, U16 tokenId,
                                                          std::string& field) {
    Token* option = tokenWithId(tokenListPtr, tokenIndex, tokenId);
    if (!option) return OPTION_REJECTED;
    option->setProcessedFlag(true);
    Token* valueToken = followingToken(tokenListPtr, tokenIndex);
    if (!valueToken) return OPTION_REJECTED;
    // A following token of another kind means the option came without text: the field keeps its
    // content and that token stays unmarked. Only an option with nothing behind it is rejected
    // above.
    if (valueToken->getTokenId() != TOKEN_ALPHANUM_CONSTANT) return OPTION_NO_VALUE;
    if (!valueToken->getTokenValue()) return OPTION_REJECTED;
    valueToken->setProcessedFlag(true);
    // A repeated option overwrites the earlier text, whereas a repeated list option adds to its
    // list.
    field = valueToken->getTokenValue()->toString();
    return OPTION_STORED;
}

int Test1Parser::integerOption(TokenList* tokenListPtr, U8 tokenIndex, U16 tokenId, int& value) {
    Token* option = tokenWithId(tokenListPtr, tokenIndex, tokenId);
    if (!option) return -1;
    option->setProcessedFlag(true);
    Token* valueToken = followingToken(tokenListPtr, tokenIndex);
    // Unlike a string option, an integer option has no accepted form without a value.
    if (!valueToken || valueToken->getTokenId() != TOKEN_NUMBER) return -1;
    // The cast checks that the value really is an integer and also gives null when the token has
    // no value, so one test covers both.
    TokenValueInt* number = dynamic_cast<TokenValueInt*>(valueToken->getTokenValue());
    if (!number) return -1;
    valueToken->setProcessedFlag(true);
    // Written only on success; a rejected option leaves the caller's variable as it was.
    value = number->getValue();
    return 0;
}

// --- Handlers

int Test1Parser::testToken(TokenList* tokenListPtr, U8 tokenIndex) {
    return commandToken(tokenListPtr, tokenIndex, TOKEN_TEST1);
}

int Test1Parser::convertToken(TokenList* tokenListPtr, U8 tokenIndex) {
    return commandToken(tokenListPtr, tokenIndex, TOKEN_CONVERT);
}

// Prints the usage text of the running edition and always rejects, so that no
// command runs.
int Test1Parser::helpToken(TokenList* tokenListPtr, U8 tokenIndex) {
    // The id is checked first, so a call for another token prints no usage text.
    if (commandToken(tokenListPtr, tokenIndex, TOKEN_HELP) != 0) return -1;
    dkm_print_usage(OEM_Profiler);
    return -1;
}

int Test1Parser::driveToken(TokenList* tokenListPtr, U8 tokenIndex) {
    return listOption(tokenListPtr, tokenIndex, TOKEN_DRIVE, devList_);
}

int Test1Parser::driveSizeToken(TokenList* tokenListPtr, U8 tokenIndex) {
    // Sizes are kept as text and split like the devices. An empty piece takes no place: "100::300"
    // gives two entries, with 300 at index 1.
    return listOption(tokenListPtr, tokenIndex, TOKEN_DRIVE_SIZE, devSizeList_);
}

// Only the prefix is compared: any value beginning with "Linux" or "Windows"
// (in any case) is accepted.
int Test1Parser::traceToken(TokenList* tokenListPtr, U8 tokenIndex) {
    std::string value;
    StringOptionResult result = stringOption(tokenListPtr, tokenIndex, TOKEN_TRACE, value);
    // The two remaining results, -1 and 0, equal the handler codes and can be returned as they
    // are. Without a value traceValue_ keeps its earlier setting, initially Windows.
    if (result != OPTION_STORED) return result;
    // "linux26" passes because only five characters are compared; "Lin" fails, as its end is
    // reached within those five.
    if (strncasecmp(value.c_str(), "Linux", 5) == 0) {
        traceValue_ = 1;
    } else if (strncasecmp(value.c_str(), "Windows", 7) == 0) {
        traceValue_ = 0;
    } else {
        std::printf("Please enter either Linux or windows for -t\n");
        return -1;
    }
    return 0;
}

int Test1Parser::partitionToken(TokenList* tokenListPtr, U8 tokenIndex) {
    // The result is mapped because a stored value is 1, which is not the handlers' code for
    // acceptance; stored and no value both become 0.
    return stringOption(tokenListPtr, tokenIndex, TOKEN_PARTITION, partition_) == OPTION_REJECTED ? -1 : 0;
}

int Test1Parser::inputTraceToken(TokenList* tokenListPtr, U8 tokenIndex) {
    return stringOption(tokenListPtr, tokenIndex, TOKEN_INPUT_TRACE, inputTrace_) == OPTION_REJECTED ? -1 : 0;
}

int Test1Parser::profilerOutputToken(TokenList* tokenListPtr, U8 tokenIndex) {
    return stringOption(tokenListPtr, tokenIndex, TOKEN_PROFILER_OUTPUT, profilerOutput_) == OPTION_REJECTED
               ? -1
               : 0;
}

int Test1Parser::handleDateToken(TokenList* tokenListPtr, U8 tokenIndex) {
    // The text is kept as typed; its format is not tested here.
    return stringOption(tokenListPtr, tokenIndex, TOKEN_DATE, dkmDate_) == OPTION_REJECTED ? -1 : 0;
}

int Test1Parser::handleTimeToken(TokenList* tokenListPtr, U8 tokenIndex) {
    return stringOption(tokenListPtr, tokenIndex, TOKEN_TIME, dkmTime_) == OPTION_REJECTED ? -1 : 0;
}

// The value is stored before it is checked.
int Test1Parser::handleCfgToken(TokenList* tokenListPtr, U8 tokenIndex) {
    StringOptionResult result = stringOption(tokenListPtr, tokenIndex, TOKEN_CFG, cfgType_);
    if (result != OPTION_STORED) return result;
    // The whole word must match, unlike the trace type: "sand" is refused. Case is ignored but
    // kept, so "SAN" is stored as "SAN".
    if (cfgType_.size() == 3 &&
        (strcasecmp(cfgType_.c_str(), "san") == 0 || strcasecmp(cfgType_.c_str(), "das") == 0)) {
        return 0;
    }
    std::printf("Please enter either san or das for -CFG\n");
    return -1;
}

// LOG keeps the low 8 bits of its value.
int Test1Parser::handleLogToken(TokenList* tokenListPtr, U8 tokenIndex) {
    int value = 0;
    if (integerOption(tokenListPtr, tokenIndex, TOKEN_LOG, value) != 0) return -1;
    // For example, 300 is kept as 44 (300 - 256).
    logValue_ = static_cast<U8>(value);
    return 0;
}

int Test1Parser::handleCpuToken(TokenList* tokenListPtr, U8 tokenIndex) {
    // The field is passed directly, so it stays -1 when the option is rejected.
    return integerOption(tokenListPtr, tokenIndex, TOKEN_CPU, cpuValue_);
}

int Test1Parser::handleDurationToken(TokenList* tokenListPtr, U8 tokenIndex) {
    int value = 0;
    if (integerOption(tokenListPtr, tokenIndex, TOKEN_DURATION, value) != 0) return -1;
    // An explicit 0 equals the absent option; the live capture then runs until Ctrl+C.
    durationValue_ = static_cast<U32>(value);
    return 0;
}

int Test1Parser::handleStartTimeToken(TokenList* tokenListPtr, U8 tokenIndex) {
    int value = 0;
    if (integerOption(tokenListPtr, tokenIndex, TOKEN_START_TIME, value) != 0) return -1;
    // Counted in minutes, unlike the run time in seconds; no range is tested here.
    startTimeValue_ = static_cast<U32>(value);
    return 0;
}
