// Static registration of the profiler's command processor with the
// command-processor registry.
#include "CmdToolManager.h"
#include "DkmProfilerCp.h"
#include "KsqCliCpRegistration.h"

// Registers DkmProfiler under the command token ids 1, 4 and 13 before main.
static KsqCliCpRegistration<DkmProfiler> gDkmReg;

// Called by the pipeline before it first uses the processor registry, so that
// this unit and its registration object are part of the program.
void initCmdPro() {}
