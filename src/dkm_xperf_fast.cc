// The in-place xperf tokenizer. For now every line takes the field-by-field
// path; see xperf_tokenize.
#include "dkm_line_scan.h"

S32 xperf_tokenize_fast(U32 records, dkm_item_t* item, S32 line) {
    dkm_clear_items(item);
    return xperf_tokenize(records, item, line);
}
