// Static registration of a parser class with the parser registry.
#ifndef KSQ_PARSER_FACTORY_REGISTRATION_H
#define KSQ_PARSER_FACTORY_REGISTRATION_H

#include <cstdio>

#include "ArrayList.h"
#include "ParserFactory.h"

// One static object per parser class registers T::create under every command
// token id T::getSupportedTokenId() lists, before main starts. T provides a
// static create(U16) returning a new T and a static getSupportedTokenId()
// returning a new id list that the registration destroys.
template <class T>
class ParserFactoryRegistration {
public:
    ParserFactoryRegistration() {
        ParserCreateMethod method = makeFunctor(static_cast<ParserCreateMethod*>(nullptr), &T::create);
        ParserFactory* factory = ParserFactory::getInstance();
        if (!factory) {
            std::printf("\n getInstance failed \n ");
            return;
        }
        TokenIdList* ids = T::getSupportedTokenId();
        if (!ids) {
            std::printf("\n tokenId not supported\n");
            return;
        }
        for (U8 i = 0; i < ids->getCount(); ++i) factory->registerCreateMethod(ids->get(i), method);
        delete ids;
    }
    virtual ~ParserFactoryRegistration() {}
};

#endif
