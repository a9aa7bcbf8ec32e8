// The line loop: a trace stream through a tokenizer into record batches for
// the writer, with the progress shown after every batch.
#ifndef DKM_RECORD_LIST_H
#define DKM_RECORD_LIST_H

#include <cstdio>

#include "dkm_tokenizer.h"
#include "ksq_types.h"

[[nodiscard]] S32 build_record_list(FILE* trace_fd, dkm_tokenizer_t tokenize);
void calc_progress(FILE* fd, float end);
// The same for the stream position `position`, taken earlier.
void calc_progress_at(long long position, float end);
void dump_dkm_iorec();

#endif
