// Process-wide cleanup flag: set once by the Ctrl+C handler, polled by the
// start delay, the capture driver, the conversion line loop and the log.
#ifndef KSQ_CLI_EXIT_CRITERIA_H
#define KSQ_CLI_EXIT_CRITERIA_H

// Stores flag (the handler passes 1) and returns it. Async-signal-safe.
int ksq_set_cleanup_flag(int flag);
// Nonzero once the operator pressed Ctrl+C during an automatic run.
int ksq_is_cleanup_flag_set();
// Test seam: puts the flag back to 0 between tests. Nothing in the program calls it.
void ksq_reset_cleanup_flag_for_test();

#endif
