// The state a conversion keeps in its modules (the trace account, the
// request table, the latency fold bound, the profile file's names), as one
// object per module: a run
// owns a fresh one of each and makes them the ones in use for its lifetime.
// At its end the objects in use before are back, so nothing one run counted
// is seen by the next. Runs nest, the innermost is in use; they are made and
// ended on the main thread, while no line loop runs.
#ifndef DKM_CONVERSION_RUN_H
#define DKM_CONVERSION_RUN_H

#include "dkm_latency_buckets.h"
#include "dkm_profile_file.h"
#include "dkm_request_table.h"
#include "dkm_trace_account.h"

class dkm_conversion_run {
public:
    dkm_conversion_run();
    ~dkm_conversion_run();
    dkm_conversion_run(const dkm_conversion_run&) = delete;
    dkm_conversion_run& operator=(const dkm_conversion_run&) = delete;

private:
    dkm_trace_account_state account;
    dkm_trace_account_state* outer_account;
    dkm_request_table_state requests;  // its memory is released at the end of the run
    dkm_request_table_state* outer_requests;
    dkm_latency_fold_state fold;
    dkm_latency_fold_state* outer_fold;
    dkm_profile_file_state file;  // a profile left unfinished is abandoned at the end of the run
    dkm_profile_file_state* outer_file;
};

#endif
