// Blocks of a trace stream for the block line reader. A regular file is read
// by a second thread a few blocks ahead of the line loop, so that copying the
// text out of the page cache overlaps the tokenizing instead of adding to it;
// any other stream (the capture pipe) is read in the calling thread when a
// block is due, since a read there may wait for blkparse indefinitely.
//
// Every block has room in front of its bytes for the unfinished last line of
// the block before it: that line is carried into the room, and lines stay
// contiguous without the block being moved.
#ifndef DKM_READ_AHEAD_H
#define DKM_READ_AHEAD_H

#include <cstddef>

#define DKM_READ_AHEAD_BLOCK (static_cast<size_t>(64) * 1024)  // bytes one read asks for
#define DKM_READ_AHEAD_CARRY static_cast<size_t>(512)  // room for the carried line (at most 511 bytes)
#define DKM_READ_AHEAD_PAD 16                          // readable bytes behind a block, for 16-byte loads

struct dkm_read_ahead;

// Test seam: bytes one read asks for, 1..DKM_READ_AHEAD_BLOCK (default the
// whole block). Small reads make many short blocks, each one a hand-over
// between the reader thread and the line loop.
extern size_t dkm_read_ahead_read_size;

typedef struct dkm_read_block {
    char* start;  // the carried bytes, then the bytes read; the line reader terminates lines in place
    size_t size;  // carried and read bytes; DKM_READ_AHEAD_PAD more can be loaded and written
    bool end;     // nothing was read: the stream ended (or a read failed, which ends it as for fgets)
} dkm_read_block_t;

// Starts reading descriptor fd from where it stands. Null when memory ran out.
[[nodiscard]] dkm_read_ahead* dkm_read_ahead_start(int fd);
// The next block, with the carry bytes at `carry` (at most
// DKM_READ_AHEAD_CARRY: the unread end of the block handed out before)
// copied in front of it. That earlier block is given back: it may be
// overwritten from now on. After a block with `end`, every further block has it too.
dkm_read_block_t dkm_read_ahead_next(dkm_read_ahead* ra, const char* carry, size_t carry_size);
// Stops reading and releases everything; ra may be null.
void dkm_read_ahead_stop(dkm_read_ahead* ra);
// Whether blocks are read by the second thread.
bool dkm_read_ahead_threaded(const dkm_read_ahead* ra);

#endif
