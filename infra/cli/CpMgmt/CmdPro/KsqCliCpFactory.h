// Registry of command-processor creation methods, indexed by the token id of
// the parsed objects they process.
#ifndef KSQ_CLI_CP_FACTORY_H
#define KSQ_CLI_CP_FACTORY_H

#include "CBFunctor.h"
#include "ksq_types.h"

class KsqCliCommandProcessor;
class KsqCliParsedObject;

// A processor class's static creation function; the registry always passes 0.
typedef CBFunctor1wRet<U16, KsqCliCommandProcessor*> CpCreateMethod;

class KsqCliCpFactory {
public:
    // Token ids 0 to 254 have an entry; larger ids are refused.
    enum { MAX_TOKEN_IDS = 255, MAX_CREATE_METHODS = 4 };

    typedef struct {
        U8 count;                                       // creators in use
        CpCreateMethod methodList[MAX_CREATE_METHODS];  // in registration order
    } _CpCreateMethodListInfoT;

    // The one registry, created on first use (none if that allocation fails).
    [[nodiscard]] static KsqCliCpFactory* getInstance();
    virtual ~KsqCliCpFactory() {}

    // Appends a creator for tokenId; a fifth one is dropped with a message.
    void registerCreateMethod(U16 tokenId, CpCreateMethod method);
    // The first processor a creator of the object's token id gives (owned by
    // the caller), or none.
    [[nodiscard]] KsqCliCommandProcessor* create(KsqCliParsedObject* parsedObjectPtr);
    U8 getCreateMethodCount(U16 tokenId) const;

protected:
    KsqCliCpFactory();

private:
    _CpCreateMethodListInfoT createMethodList_[MAX_TOKEN_IDS];
};

#endif
