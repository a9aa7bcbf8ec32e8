// Fuzz target: the program's arguments (the input's bytes, one argument per
// NUL-separated piece) through the command string, the scanner, the grammar,
// the option parser and the driver's checks of the options, the request, the
// output name and the device names, without running a conversion or a
// capture. The edition is the first one, so that -h prints its usage text.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CmdToolManager.h"
#include "CtCommandLine.h"
#include "CtEdition.h"
#include "CtLexInput.h"
#include "CtLexer.h"
#include "DkmCommandReset.h"
#include "DkmProfilerCp.h"
#include "DkmProfilerPo.h"
#include "fuzz_support.h"
#include "ksq_trace.h"

namespace {

// The scanner ends the program on a word of YYLMAX characters or more (its
// fatal message); the target stays below that.
constexpr size_t kMaxInput = YYLMAX - 64;

std::vector<std::string> splitArguments(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"ZelvoProfiler_64"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != '\0') {
            current += static_cast<char>(data[i]);
            continue;
        }
        args.push_back(current);
        current.clear();
    }
    if (!current.empty()) args.push_back(current);
    return args;
}

// What the driver does before it reads a trace or runs a command.
void checkCommand(KsqCliParsedObject* object) {
    DkmProfiler driver;
    int result = 0;
    if (!driver.prepare(object, &result)) return;
    (void)driver.fillDevices(static_cast<test1ParsedObject*>(object));
    (void)driver.commonExit(-1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dkmfuzz::silenceStdout();
    OEM_Profiler = DKM_HOV;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return -1;  // not added to the corpus
    dkmfuzz::InScratchDir scratch;
    std::vector<std::string> args = splitArguments(data, size);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    dkm_command_reset_for_test();
    std::string command = ctBuildCommandString(static_cast<int>(args.size()), argv.data());
    ParsedObjectList* objects = CmdToolManager::getInstance()->parseCommand(command);
    for (U8 i = 0; objects && i < objects->getCount(); ++i) {
        checkCommand(objects->get(i));
        delete objects->get(i);
    }
    delete objects;
    dkm_command_reset_for_test();
    // The driver opened the log in the scratch folder: start the next input without it.
    ksq_trace_reset_for_test();
    (void)unlink("dkmp.log");
    return 0;
}
