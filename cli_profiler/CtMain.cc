// Program entry: edition selection, then the banner or the command pipeline.
#include <cstdio>
#include <string>

#include "CmdToolManager.h"
#include "CtCommandLine.h"
#include "CtEdition.h"
#include "CtEditionFile.h"
#include "DkmProfilerUsage.h"

// Exit status: 255 (-1) for the banner and edition-file failures, 1 when the
// command was rejected or help was shown, otherwise the pipeline's result
// (0, or CTM_COMMAND_FAILED when the command ran and failed).
int main(int argc, char** argv) {
    if (ctLoadEdition() != 0) return -1;
    if (argc <= 1) {
        dkm_print_banner(OEM_Profiler);
        return -1;
    }
    std::string command = ctBuildCommandString(argc, argv);
    CmdToolManager* manager = CmdToolManager::getInstance();
    if (!manager) {
        std::printf("CmdToolMgr failed\n");
        return 1;
    }
    int result = manager->process(command);
    return result == -1 ? 1 : result;
}
