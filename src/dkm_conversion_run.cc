// A conversion run: its own fresh module objects, installed for its lifetime.
#include "dkm_conversion_run.h"

dkm_conversion_run::dkm_conversion_run()
    : outer_account(dkm_account_use(&account)),
      outer_requests(dkm_request_table_use(&requests)),
      outer_fold(dkm_latency_fold_use(&fold)) {}

dkm_conversion_run::~dkm_conversion_run() {
    (void)dkm_latency_fold_use(outer_fold);
    dkm_request_table_free();  // of this run's table, still in use
    (void)dkm_request_table_use(outer_requests);
    (void)dkm_account_use(outer_account);
}
