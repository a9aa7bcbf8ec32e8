// Base of every command processor: carries out one parsed command.
#ifndef KSQ_CLI_COMMAND_PROCESSOR_H
#define KSQ_CLI_COMMAND_PROCESSOR_H

#include "ArrayList.h"
#include "KsqCliParsedObject.h"
#include "ksq_types.h"

class KsqCliCommandProcessor {
public:
    KsqCliCommandProcessor() : parsedObjectPtr_(nullptr) {}
    KsqCliCommandProcessor(const KsqCliCommandProcessor&) = delete;
    KsqCliCommandProcessor& operator=(const KsqCliCommandProcessor&) = delete;

    // Runs the command; 0 when it succeeded.
    [[nodiscard]] virtual int process(KsqCliParsedObject* parsedObjectPtr) = 0;
    virtual bool isDone() { return true; }
    virtual ~KsqCliCommandProcessor() {}

protected:
    KsqCliParsedObject* parsedObjectPtr_;  // for subclasses; unused here
};

#endif
