// Everything of the trace conversion below its entry point, for the tests,
// fuzz targets and benchmarks that drive most of it. Each concern has its own
// header, and the conversion's units include those they use.
#ifndef DKM_PROFILER_READER_PRIV_H
#define DKM_PROFILER_READER_PRIV_H

#include "dkm_conversion_log.h"
#include "dkm_conversion_state.h"
#include "dkm_dev_map.h"
#include "dkm_field_cut.h"
#include "dkm_latency_buckets.h"
#include "dkm_record_list.h"
#include "dkm_token_rules.h"
#include "dkm_tokenizer.h"

#endif
