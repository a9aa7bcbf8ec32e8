// The profiler command's option parser: master tokens, handler table,
// creation and the parse that yields the one parsed object.
#include "DkmProfilerP.h"

#include "CtReserveWord.h"
#include "DkmProfilerPo.h"
#include "Token.h"
#include "TokenValidator.h"
#include "TokenValue.h"

// Registered after the base's own first-token handler, so these win for the
// command token ids 1, 4 and 13.
// token id, handler
static constexpr struct {
    U16 tokenId;
    // Member pointers, so one table can serve each parser object; the object itself is bound in
    // registerHandlers.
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
// One handler per reserved word: as many rows, each keyed by a reserved word's id.
constexpr bool handlers_match_reserved_words() {
    // Three tests together give a one-to-one match: each row's id is a reserved word's, no id
    // occurs twice, and there are as many rows as reserved words. With 16 distinct rows and 16
    // words no word can be left without a handler; a 17th word without a row fails the build.
    for (const auto& row : kHandlers)
        if (!reserve_word_has_id(row.tokenId)) return false;
    for (size_t i = 0; i < sizeof kHandlers / sizeof kHandlers[0]; ++i)
        for (size_t j = 0; j < i; ++j)
            if (kHandlers[i].tokenId == kHandlers[j].tokenId) return false;
    return sizeof kHandlers / sizeof kHandlers[0] == reserve_word_list_size;
}
static_assert(handlers_match_reserved_words(), "one handler per reserved word");
// The added 1 is the slot of the base's handler: 16 rows need 17 slots.
static_assert(sizeof kHandlers / sizeof kHandlers[0] + 1 <= Parser::MAX_TOKEN_HANDLER_METHODS,
              "the handlers and the base's first-token handler fit the table");

// The initial values stand for options that were not given: trace 0 means Windows, and cpu -1 can
// be told from an explicit 0.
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
    for (const reserve_word_list_t& row : reserve_word_list) {
        TokenValueStr* value = new TokenValueStr(row.reserve_word);
        Token* token = value ? new Token(row.id, value) : nullptr;
        if (!token) {
            delete value;
            continue;
        }
        // The count is compared around add to learn whether the list took the token; a token it
        // did not take still belongs to this loop and is deleted here.
        U8 before = masterTokenListPtr_->getCount();
        masterTokenListPtr_->add(token);
        if (masterTokenListPtr_->getCount() == before) delete token;
    }
}

void Test1Parser::registerHandlers() {
    for (const auto& row : kHandlers) {
        // The null pointer only carries the handler type for makeFunctor; the call target is this
        // object with the row's member function.
        registerTokenHandlerMethod(
            row.tokenId, makeFunctor(static_cast<TokenHandlerMethod*>(nullptr), *this, row.handler));
    }
}

Test1Parser::~Test1Parser() {
    // The lists own their strings, so this also frees the pieces gathered before a later token was
    // rejected.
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

// Validation against the master tokens comes first, then the handlers fill the fields, and only
// then is the object built from them. The fields are not reset here, so a parser serves one
// command: a second parse would append to the device and size lists of the first.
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
    // An empty list means the object was not taken over; both are released, so the caller gets
    // either a list with its object or none.
    if (objects->getCount() == 0) {
        delete object;
        delete objects;
        return nullptr;
    }
    return objects;
}
