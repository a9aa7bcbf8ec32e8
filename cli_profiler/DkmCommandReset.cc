// One reset of the command layer's process-wide state (see DkmCommandReset.h).
#include "DkmCommandReset.h"

#include "CtCommandLine.h"
#include "CtLexer.h"
#include "DkmProfilerCp.h"
#include "DkmProfilerRequest.h"

void dkm_command_reset_for_test() {
    resetLex();
    done = 0;
    dkm_request_release(&gDkmRequest);
    inp = nullptr;
    dkmCurrentState = DKM_PROF_STATE_AUTO_LAUNCH_INIT;
}
