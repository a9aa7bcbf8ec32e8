// Builds the command string from the program's arguments, inserting the
// conversion command word where the operator left it out.
#include "CtCommandLine.h"

#include <strings.h>

int done = 0;

static bool startsWithCommandWord(const char* arg) {
    return strncasecmp(arg, "-c", 2) == 0 || strncasecmp(arg, "-h", 2) == 0;
}

std::string ctBuildCommandString(int argc, char** argv) {
    std::string command;
    for (int i = 1; i < argc; ++i) {
        if (done == 0 && !startsWithCommandWord(argv[1])) {
            command += "-c ";
            done = 1;
        }
        command += argv[i];
        command += ' ';
    }
    return command;
}
