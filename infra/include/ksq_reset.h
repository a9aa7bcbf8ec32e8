// Start-up state of the shared infrastructure, for tests that run many
// commands or conversions in one process.
#ifndef KSQ_RESET_H
#define KSQ_RESET_H

// Puts the shared infrastructure's process-wide state back to how the program
// starts: the diagnostic log closed (after a flush) and its settings record
// zeroed, DEBUG_TRACE_ON 0, the cleanup flag clear and the error message table
// empty. The program never calls this.
void ksq_infra_reset_for_test();

#endif
