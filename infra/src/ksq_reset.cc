// One reset of the shared infrastructure's process-wide state (see ksq_reset.h).
#include "ksq_reset.h"

#include "dkm_err.h"
#include "ksq_cli_exit_criteria.h"
#include "ksq_globals.h"
#include "ksq_trace.h"

void ksq_infra_reset_for_test() {
    ksq_trace_reset_for_test();
    DEBUG_TRACE_ON = 0;
    ksq_reset_cleanup_flag_for_test();
    dkm_clear_errmsg_table_for_test();
}
