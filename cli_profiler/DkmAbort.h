// Signals that end the program while a profile may be unfinished: the
// handler removes the profile's temporary file first, so that no partial
// profile outlives the program.
#ifndef DKM_ABORT_H
#define DKM_ABORT_H

// Installs dkm_abort_handler for SIGTERM and SIGHUP, and for SIGINT too when
// `interrupt` is true (manual mode, where Ctrl+C ends the program at once;
// automatic mode keeps its own Ctrl+C handler). 0, or -1 when a handler could
// not be installed (logged; the others are installed all the same).
[[nodiscard]] int dkm_register_abort_hdlrs(bool interrupt);
// Removes the unfinished profile's temporary file, then lets the signal take
// its default action: the program ends as it would have without the handler.
void dkm_abort_handler(int signum);

#endif
