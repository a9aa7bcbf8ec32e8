// Joining the program's arguments into the one command string the scanner reads.
#ifndef CT_COMMAND_LINE_H
#define CT_COMMAND_LINE_H

#include <string>

// 1 once the implicit command word "-c " has been inserted; it never goes back to 0.
extern int done;

// The arguments after the program name, each followed by one blank, with
// "-c " in front unless the first one begins with "-c" or "-h" (in any case).
// No quoting is added: an argument holding blanks splits into several words.
std::string ctBuildCommandString(int argc, char** argv);

#endif
