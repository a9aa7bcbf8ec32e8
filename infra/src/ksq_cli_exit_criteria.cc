// Process-wide cleanup flag that Ctrl+C sets during an automatic run.
#include "ksq_cli_exit_criteria.h"

#include <atomic>

// Written from a signal handler, read by the main and the capture thread:
// a lock-free atomic int may be touched from both without a lock.
static std::atomic<int> KSQ_EXIT_CRIT_CLEANUP_FLAG{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

int ksq_set_cleanup_flag(int flag) {
    KSQ_EXIT_CRIT_CLEANUP_FLAG.store(flag);
    return flag;
}

int ksq_is_cleanup_flag_set() {
    return KSQ_EXIT_CRIT_CLEANUP_FLAG.load();
}

void ksq_reset_cleanup_flag_for_test() {
    KSQ_EXIT_CRIT_CLEANUP_FLAG.store(0);
}
