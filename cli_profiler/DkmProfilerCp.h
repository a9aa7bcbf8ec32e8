// The profiler command's processor: checks the options as a whole, fills the
// conversion request and runs a manual conversion or an automatic capture.
#ifndef DKM_PROFILER_CP_H
#define DKM_PROFILER_CP_H

#include "KsqCliCommandProcessor.h"
#include "ksq_types.h"

class DkmProfiler : public KsqCliCommandProcessor {
public:
    DkmProfiler() = default;
    ~DkmProfiler() override = default;

    // Creation method for the processor registry; it passes controller type 0.
    static DkmProfiler* create(U16 controllerType);
    // A new list (owned by the caller) of the command token ids 1, 4 and 13.
    static TokenIdList* getSupportedTokenId();

    // 0 on success, a positive dkm_err_codes_t value after the error line,
    // or -1 after a refusal that printed its own message (or none).
    int process(KsqCliParsedObject* parsedObjectPtr) override;
};

#endif
