// Reading and tokenizing trace lines at speed: a block reader that hands out
// lines exactly as fgets would, and tokenizers that parse canonical lines in
// place, in one pass, falling back to the field-by-field tokenizers for any
// line they do not recognise. Both give byte-identical results; the
// field-by-field path also writes the detailed (level 4) log.
#ifndef DKM_LINE_SCAN_H
#define DKM_LINE_SCAN_H

#include <cstdio>

#include "dkm_conversion_state.h"
#include "dkm_token_rules.h"
#include "dkm_tokenizer.h"

// Whether conversions use the block reader and the in-place tokenizers when
// detailed logging is off. Test seam: a differential test turns it off to get
// the reference behaviour; the program never does.
extern bool dkm_fast_path;

// The line the in-place tokenizers read, and how far they may load ahead.
#define DKM_SCAN_LOAD 16  // bytes of one SSE2 load
typedef struct dkm_scan_view {
    const char* line;  // NUL-terminated
    // When the line is not in dkm_reader_line_buf: its length (bytes before
    // its terminator, NULs included).
    size_t size;
    const char* wide_end;  // a DKM_SCAN_LOAD-byte load may start at any byte up to here
} dkm_scan_view_t;

// Lines of one trace stream.
typedef struct dkm_line_reader {
    FILE* fd;
    bool fast;                     // block reads on the stream's descriptor; else fgets
    bool eof_line;                 // the last line handed out ended at the end of the stream
    bool at_end;                   // nothing is left to read
    struct dkm_read_ahead* ahead;  // fast mode: the stream's blocks
    char* buf;                     // fast mode: the current block
    size_t begin;                  // first unread byte of buf
    size_t end;                    // end of the bytes in buf
    long long base;                // stream offset of the first byte of buf
    char* cut;                     // where a line handed out in place was terminated
    char cut_byte;                 // the byte that stood there
    dkm_scan_view_t scan;          // the line handed out in place
} dkm_line_reader_t;

// Starts reading fd from its current position. 0, or 2 when memory ran out.
[[nodiscard]] S32 dkm_line_reader_open(dkm_line_reader_t* r, FILE* fd, bool fast);
void dkm_line_reader_close(dkm_line_reader_t* r);
// The next line into dst as fgets(dst, size, fd) gives it; false at the end.
bool dkm_line_reader_next(dkm_line_reader_t* r, char* dst, int size);
// Fast mode: the next line as dkm_line_reader_next(r, dkm_reader_line_buf,
// DKM_LINE_BUF_SIZE) would copy it, but left in the block, terminated there,
// and described by r->scan, which becomes the view in use. False at the end.
bool dkm_line_reader_next_in_place(dkm_line_reader_t* r);
// Stream position after the last line handed out (what ftell gives after fgets).
long long dkm_line_reader_tell(FILE* fd);

// The view the in-place tokenizers read: that of the block reader that handed
// out the current line in place, or that of dkm_reader_line_buf (where the
// capture reader and tests put lines).
extern const dkm_scan_view_t* dkm_scan;
// Points the in-place tokenizers back at dkm_reader_line_buf.
void dkm_scan_line_reset();
// Copies the line into dkm_reader_line_buf, where the field-by-field
// tokenizers read it, unless it is there already.
void dkm_scan_line_to_buffer();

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
