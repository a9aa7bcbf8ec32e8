// Base of every parsed command object: what a command carries from its
// parser to its command processor.
#ifndef KSQ_CLI_PARSED_OBJECT_H
#define KSQ_CLI_PARSED_OBJECT_H

#include "ksq_types.h"

class KsqCliParsedObject {
public:
    // tokenId is the command token id; it selects the command processor.
    KsqCliParsedObject(U16 tokenId, U8 displayCtrlId) : displayCtrlId_(displayCtrlId), tokenId_(tokenId) {}
    KsqCliParsedObject(const KsqCliParsedObject&) = delete;
    KsqCliParsedObject& operator=(const KsqCliParsedObject&) = delete;

    // A new, independent copy owned by the caller (none if allocation fails).
    [[nodiscard]] virtual KsqCliParsedObject* clone() const = 0;
    // Pure with a body: every subclass declares its own destructor.
    virtual ~KsqCliParsedObject() = 0;

    U16 getTokenId() const { return tokenId_; }
    U8 getDisplayCtrlId() const { return displayCtrlId_; }

protected:
    U8 displayCtrlId_;
    U16 tokenId_;
};

#endif
