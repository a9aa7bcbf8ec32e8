// The conversion's helper threads (read-ahead, batch writing, profile sync)
// start the same way: with every signal blocked, so that signals stay with
// the thread that converts, and without throwing when no thread can be had.
#ifndef DKM_HELPER_THREAD_H
#define DKM_HELPER_THREAD_H

#include <functional>
#include <thread>

// Whether this conversion uses the writing and sync threads: in manual mode
// only. In automatic mode the conversion reads blkparse's pipe, far slower
// than the conversion, so they would buy nothing; and there Ctrl+C is caught
// and the run goes on, which qemu-user's i386 emulation (the 32-bit tests run
// under it) does not survive: after a caught signal the thread that caught it
// reads the thread pointer of the thread started last, and joining fails.
bool dkm_helpers_wanted();

// Starts body on a new thread with every signal blocked. An empty
// (non-joinable) thread when none could be started.
std::thread dkm_start_helper_thread(std::function<void()> body);

#endif
