// A conversion run: its own fresh module objects, installed for its lifetime.
#include "dkm_conversion_run.h"

#include "dkm_profiler_writer.h"

dkm_conversion_run::dkm_conversion_run()
    : outer_account(dkm_account_use(&account)),
      outer_requests(dkm_request_table_use(&requests)),
      outer_fold(dkm_latency_fold_use(&fold)),
      outer_file(dkm_profile_file_use(&file)) {}

dkm_conversion_run::~dkm_conversion_run() {
    // Nothing may stay open on this run's file once a signal handler can no
    // longer reach it.
    if (file.exists) dkm_writer_abandon();
    (void)dkm_profile_file_use(outer_file);
    (void)dkm_latency_fold_use(outer_fold);
    dkm_request_table_free();  // of this run's table, still in use
    (void)dkm_request_table_use(outer_requests);
    (void)dkm_account_use(outer_account);
}
