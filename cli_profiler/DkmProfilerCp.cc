// Profiler command processor (placeholder until the command driver lands).
#include "DkmProfilerCp.h"

#include "ArrayList.h"

DkmProfiler* DkmProfiler::create(U16 controllerType) {
    return controllerType == 0 ? new DkmProfiler() : nullptr;
}

TokenIdList* DkmProfiler::getSupportedTokenId() {
    TokenIdList* ids = new TokenIdList(1);
    if (ids) {
        ids->add(1);
        ids->add(4);
        ids->add(13);
    }
    return ids;
}

int DkmProfiler::process(KsqCliParsedObject* parsedObjectPtr) {
    return parsedObjectPtr ? 0 : -1;
}
