// The parser registry: filled by static registration objects before main.
#include "ParserFactory.h"

#include <cstdio>

// Constant-initialised, so registration objects in other units may use it
// during static initialisation whatever the order of the units.
static ParserFactory* gParserFactory_ = nullptr;

ParserFactory* ParserFactory::getInstance() {
    if (!gParserFactory_) gParserFactory_ = new ParserFactory();
    return gParserFactory_;
}

void ParserFactory::registerCreateMethod(U16 tokenId, ParserCreateMethod method) {
    if (tokenId >= MAX_TOKEN_IDS) {
        std::printf("Invalid tokenId %d - max allowed is %d\n", tokenId, MAX_TOKEN_IDS);
        return;
    }
    createMethodList_[tokenId] = method;
}

bool ParserFactory::isRegistered(U16 tokenId) const {
    return tokenId < MAX_TOKEN_IDS && createMethodList_[tokenId] != ParserCreateMethod();
}

Parser* ParserFactory::create(U16 tokenId) {
    if (!isRegistered(tokenId)) return nullptr;
    return createMethodList_[tokenId](tokenId);
}
