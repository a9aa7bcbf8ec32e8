// Static registration of a command-processor class with the processor registry.
#ifndef KSQ_CLI_CP_REGISTRATION_H
#define KSQ_CLI_CP_REGISTRATION_H

#include "ArrayList.h"
#include "KsqCliCpFactory.h"

// One static object per processor class registers T::create under every
// token id T::getSupportedTokenId() lists, before main starts. T provides a
// static create(U16) returning a new T, or none when it does not accept the
// argument, and a static getSupportedTokenId() returning a new id list that
// the registration destroys.
template <class T>
class KsqCliCpRegistration {
public:
    KsqCliCpRegistration() {
        CpCreateMethod method = makeFunctor(static_cast<CpCreateMethod*>(nullptr), &T::create);
        KsqCliCpFactory* factory = KsqCliCpFactory::getInstance();
        if (!factory) return;
        TokenIdList* ids = T::getSupportedTokenId();
        if (!ids) return;
        for (U8 i = 0; i < ids->getCount(); ++i) factory->registerCreateMethod(ids->get(i), method);
        delete ids;
    }
    virtual ~KsqCliCpRegistration() {}
};

#endif
