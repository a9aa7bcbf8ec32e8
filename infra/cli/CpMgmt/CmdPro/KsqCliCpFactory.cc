// The command-processor registry: filled by static registration objects
// before main, asked for one processor per parsed object.
#include "KsqCliCpFactory.h"

#include <cstdio>

#include "KsqCliCommandProcessor.h"
#include "KsqCliParsedObject.h"

// Constant-initialised, so registration objects in other units may use it
// during static initialisation whatever the order of the units.
static KsqCliCpFactory* gCpFactory_ = nullptr;

KsqCliCpFactory* KsqCliCpFactory::getInstance() {
    if (!gCpFactory_) gCpFactory_ = new KsqCliCpFactory();
    return gCpFactory_;
}

KsqCliCpFactory::KsqCliCpFactory() {
    for (_CpCreateMethodListInfoT& entry : createMethodList_) entry.count = 0;
}

void KsqCliCpFactory::registerCreateMethod(U16 tokenId, CpCreateMethod method) {
    if (tokenId >= MAX_TOKEN_IDS) {
        std::printf("Invalid tokenId %d - max allowed is %d\n", tokenId, MAX_TOKEN_IDS);
        return;
    }
    _CpCreateMethodListInfoT& entry = createMethodList_[tokenId];
    if (entry.count >= MAX_CREATE_METHODS) {
        char buffer[100];
        std::snprintf(buffer, sizeof buffer, "Count %d exceeded for token id %d\n", entry.count, tokenId);
        std::printf("\n buffer = %s", buffer);
        return;
    }
    entry.methodList[entry.count++] = method;
}

U8 KsqCliCpFactory::getCreateMethodCount(U16 tokenId) const {
    return tokenId < MAX_TOKEN_IDS ? createMethodList_[tokenId].count : 0;
}

KsqCliCommandProcessor* KsqCliCpFactory::create(KsqCliParsedObject* parsedObjectPtr) {
    if (!parsedObjectPtr || parsedObjectPtr->getTokenId() >= MAX_TOKEN_IDS) return nullptr;
    const _CpCreateMethodListInfoT& entry = createMethodList_[parsedObjectPtr->getTokenId()];
    for (U8 i = 0; i < entry.count; ++i) {
        KsqCliCommandProcessor* processor = entry.methodList[i](0);
        if (processor) return processor;
    }
    return nullptr;
}
