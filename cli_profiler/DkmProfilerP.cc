// The profiler command's option parser: master tokens, handler table,
// creation and the parse that yields the one parsed object.
#include "DkmProfilerP.h"

#include "CtReserveWord.h"
#include "CtTokenIds.h"
#include "DkmProfilerPo.h"
#include "Token.h"
#include "TokenValidator.h"
#include "TokenValue.h"

// The command's reserved words in master-list order; their words come from
// the scanner's reserved-word table.
static const U16 kMasterTokenIds[] = {
    TOKEN_TEST1,           TOKEN_CONVERT,    TOKEN_DRIVE, TOKEN_TRACE,     TOKEN_PARTITION, TOKEN_INPUT_TRACE,
    TOKEN_PROFILER_OUTPUT, TOKEN_DATE,       TOKEN_TIME,  TOKEN_LOG,       TOKEN_CPU,       TOKEN_HELP,
    TOKEN_DURATION,        TOKEN_START_TIME, TOKEN_CFG,   TOKEN_DRIVE_SIZE};
static_assert(sizeof kMasterTokenIds / sizeof kMasterTokenIds[0] == reserve_word_list_size,
              "one master token per reserved word");

// Registered after the base's own first-token handler, so these win for the
// command token ids 1, 4 and 13.
// token id, handler
static const struct {
    U16 tokenId;
    int (Test1Parser::*handler)(TokenList*, U8);
} kHandlers[] = {
    {TOKEN_TEST1, &Test1Parser::testToken},
    {TOKEN_CONVERT, &Test1Parser::convertToken},
    {TOKEN_DRIVE, &Test1Parser::driveToken},
    {TOKEN_DRIVE_SIZE, &Test1Parser::driveSizeToken},
    {TOKEN_TRACE, &Test1Parser::traceToken},
    {TOKEN_PARTITION, &Test1Parser::partitionToken},
    {TOKEN_INPUT_TRACE, &Test1Parser::inputTraceToken},
    {TOKEN_PROFILER_OUTPUT, &Test1Parser::profilerOutputToken},
    {TOKEN_DATE, &Test1Parser::handleDateToken},
    {TOKEN_TIME, &Test1Parser::handleTimeToken},
    {TOKEN_LOG, &Test1Parser::handleLogToken},
    {TOKEN_CPU, &Test1Parser::handleCpuToken},
    {TOKEN_HELP, &Test1Parser::helpToken},
    {TOKEN_DURATION, &Test1Parser::handleDurationToken},
    {TOKEN_START_TIME, &Test1Parser::handleStartTimeToken},
    {TOKEN_CFG, &Test1Parser::handleCfgToken},
};
static_assert(sizeof kHandlers / sizeof kHandlers[0] == 16, "16 option handlers");
static_assert(sizeof kHandlers / sizeof kHandlers[0] + 1 <= Parser::MAX_TOKEN_HANDLER_METHODS,
              "the handlers and the base's first-token handler fit the table");

Test1Parser::Test1Parser(U16 tokenId)
    : Parser(tokenId),
      devList_(4),
      devSizeList_(4),
      traceValue_(0),
      logValue_(0),
      cpuValue_(-1),
      durationValue_(0),
      startTimeValue_(0) {
    fillMasterTokenList();
    registerHandlers();
}

void Test1Parser::fillMasterTokenList() {
    masterTokenListPtr_ = new TokenList(13);
    if (!masterTokenListPtr_) return;
    for (U16 id : kMasterTokenIds) {
        const char* word = reserve_word_text(id);
        TokenValueStr* value = word ? new TokenValueStr(word) : nullptr;
        Token* token = value ? new Token(id, value) : nullptr;
        if (!token) {
            delete value;
            continue;
        }
        U8 before = masterTokenListPtr_->getCount();
        masterTokenListPtr_->add(token);
        if (masterTokenListPtr_->getCount() == before) delete token;
    }
}

void Test1Parser::registerHandlers() {
    for (const auto& row : kHandlers) {
        registerTokenHandlerMethod(
            row.tokenId, makeFunctor(static_cast<TokenHandlerMethod*>(nullptr), *this, row.handler));
    }
}

Test1Parser::~Test1Parser() {
    deleteElements(devList_);
    deleteElements(devSizeList_);
}

Test1Parser* Test1Parser::create(U16 tokenId) {
    return new Test1Parser(tokenId);
}

TokenIdList* Test1Parser::getSupportedTokenId() {
    TokenIdList* ids = new TokenIdList(1);
    if (!ids) return nullptr;
    ids->add(TOKEN_TEST1);
    ids->add(TOKEN_CONVERT);
    ids->add(TOKEN_HELP);
    return ids;
}

ParsedObjectList* Test1Parser::parse(TokenList* tokenListPtr) {
    if (!tokenListPtr || !TokenValidator::validateTokenList(tokenListPtr, masterTokenListPtr_))
        return nullptr;
    if (parseTokenList(tokenListPtr) != 0) return nullptr;
    ParsedObjectList* objects = new ParsedObjectList(1);
    if (!objects) return nullptr;
    U8 displayCtrlId = ctlDisplayIdList_.getCount() > 0 ? ctlDisplayIdList_.get(0) : 0;
    test1ParsedObject* object = new test1ParsedObject(
        tokenId_, &devList_, &devSizeList_, dkmDate_, dkmTime_, partition_, inputTrace_, profilerOutput_,
        traceValue_, logValue_, cpuValue_, durationValue_, startTimeValue_, cfgType_, displayCtrlId);
    if (object) objects->add(object);
    if (objects->getCount() == 0) {
        delete object;
        delete objects;
        return nullptr;
    }
    return objects;
}
