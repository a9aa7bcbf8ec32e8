// Reading and tokenizing trace lines at speed: a block reader that hands out
// lines exactly as fgets would, and tokenizers that parse canonical lines in
// place, in one pass, falling back to the field-by-field tokenizers for any
// line they do not recognise. Both give byte-identical results; the
// field-by-field path also writes the detailed (level 4) log.
#ifndef DKM_LINE_SCAN_H
#define DKM_LINE_SCAN_H

#include <cstdio>

#include "dkm_profiler_reader_priv.h"

// Whether conversions use the block reader and the in-place tokenizers when
// detailed logging is off. Test seam: a differential test turns it off to get
// the reference behaviour; the program never does.
extern bool dkm_fast_path;

// Lines of one trace stream.
typedef struct dkm_line_reader {
    FILE* fd;
    bool fast;       // block reads on the stream's descriptor; else fgets
    bool eof_line;   // the last line handed out ended at the end of the stream
    bool at_end;     // nothing is left to read
    char* buf;       // fast mode: bytes read ahead
    size_t begin;    // first unread byte of buf
    size_t end;      // end of the bytes in buf
    long long base;  // stream offset of the first byte of buf
} dkm_line_reader_t;

// Starts reading fd from its current position. 0, or 2 when memory ran out.
[[nodiscard]] S32 dkm_line_reader_open(dkm_line_reader_t* r, FILE* fd, bool fast);
void dkm_line_reader_close(dkm_line_reader_t* r);
// The next line into dst as fgets(dst, size, fd) gives it; false at the end.
bool dkm_line_reader_next(dkm_line_reader_t* r, char* dst, int size);
// Stream position after the last line handed out (what ftell gives after fgets).
long long dkm_line_reader_tell(FILE* fd);

// Clears the item buffers the field-by-field tokenizers use (their first
// bytes: every field is copied with its terminator before it is read).
inline void dkm_clear_items(dkm_item_t* item) {
    for (int i = 0; i < DKM_XPERF_RULES; ++i) item[i][0] = '\0';
}

// The in-place tokenizers: same contract and results as blktrace_tokenize
// and xperf_tokenize, which they call for lines they do not recognise.
[[nodiscard]] S32 blktrace_tokenize_fast(U32 records, dkm_item_t* item, S32 line);
[[nodiscard]] S32 xperf_tokenize_fast(U32 records, dkm_item_t* item, S32 line);

#endif
