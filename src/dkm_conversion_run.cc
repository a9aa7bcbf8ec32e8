// A conversion run: its own fresh module objects, installed for its lifetime.
#include "dkm_conversion_run.h"

dkm_conversion_run::dkm_conversion_run() : outer_account(dkm_account_use(&account)) {}

dkm_conversion_run::~dkm_conversion_run() {
    (void)dkm_account_use(outer_account);
}
