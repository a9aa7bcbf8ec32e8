// Registry of parser creation methods, indexed by command token id.
#ifndef KSQ_PARSER_FACTORY_H
#define KSQ_PARSER_FACTORY_H

#include "CBFunctor.h"
#include "ksq_types.h"

class Parser;

// A parser class's static creation function taking the command token id.
typedef CBFunctor1wRet<U16, Parser*> ParserCreateMethod;

class ParserFactory {
public:
    // Token ids 0 to 254 have an entry; larger ids are refused.
    enum { MAX_TOKEN_IDS = 255 };

    // The one registry, created on first use (none if that allocation fails).
    [[nodiscard]] static ParserFactory* getInstance();
    virtual ~ParserFactory() {}

    // A later registration for the same id replaces the earlier one.
    void registerCreateMethod(U16 tokenId, ParserCreateMethod method);
    // A new parser owned by the caller, or none for an id without entry.
    [[nodiscard]] Parser* create(U16 tokenId);
    bool isRegistered(U16 tokenId) const;

protected:
    ParserFactory() = default;

private:
    ParserCreateMethod createMethodList_[MAX_TOKEN_IDS];  // empty functors at creation
};

#endif
