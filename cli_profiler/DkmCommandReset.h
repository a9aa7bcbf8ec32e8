// Start-up state of the command layer, for tests that run many commands in
// one process.
#ifndef DKM_COMMAND_RESET_H
#define DKM_COMMAND_RESET_H

// Puts the command layer's process-wide state back to how the program starts:
// the scanner and grammar (the token list is left to its owner), the
// implicit-command-word mark `done`, the driver's request (released) and
// phase. The edition (OEM_Profiler) is start-up configuration and stays as
// the caller set it. The program never calls this: it runs one command.
void dkm_command_reset_for_test();

#endif
