// Static registration of the profiler's option parser with the parser registry.
#include "CmdToolManager.h"
#include "DkmProfilerP.h"
#include "ParserFactoryRegistration.h"

// Registers Test1Parser under the command token ids 1, 4 and 13 before main.
static ParserFactoryRegistration<Test1Parser> gTest1ParserRegDummy;

// Called by the pipeline before it first uses the parser registry, so that
// this unit and its registration object are part of the program.
void initParserLib() {}
