// The tokenizer contract: one trace line in, at most one I/O record out.
#ifndef DKM_TOKENIZER_H
#define DKM_TOKENIZER_H

#include "ksq_types.h"

#define DKM_ITEM_COUNT 65  // field buffers of one line
#define DKM_ITEM_SIZE 64   // 63 characters and the terminator

typedef char dkm_item_t[DKM_ITEM_SIZE];

// What a tokenizer made of one line.
typedef enum dkm_tokenize_result : S32 {
    DKM_TOKENIZE_RECORD = 0,      // batch slot `records` now holds a complete record
    DKM_TOKENIZE_NO_RECORD = -1,  // the line yields no record (it may have written into the slot)
    DKM_TOKENIZE_END = -2,        // the event section of the trace has ended: reading stops
    // The in-place tokenizers' own: the line is not one they read completely,
    // the field-by-field tokenizer takes it. Never returned to the line loop.
    DKM_TOKENIZE_UNRECOGNISED = -3,
} dkm_tokenize_result_t;

// A tokenizer fills batch slot `records` (0..99) from dkm_reader_line_buf and
// returns a dkm_tokenize_result_t value.
typedef S32 (*dkm_tokenizer_t)(U32 records, dkm_item_t* item, S32 line);

[[nodiscard]] S32 blktrace_tokenize(U32 records, dkm_item_t* item, S32 line);
[[nodiscard]] S32 xperf_tokenize(U32 records, dkm_item_t* item, S32 line);

#endif
