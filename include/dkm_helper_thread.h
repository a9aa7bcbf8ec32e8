// The conversion's helper threads (read-ahead, batch writing, profile sync)
// start the same way: with every signal blocked, so that signals stay with
// the thread that converts, and without throwing when no thread can be had.
#ifndef DKM_HELPER_THREAD_H
#define DKM_HELPER_THREAD_H

#include <functional>
#include <thread>

// Starts body on a new thread with every signal blocked. An empty
// (non-joinable) thread when none could be started.
std::thread dkm_start_helper_thread(std::function<void()> body);

#endif
