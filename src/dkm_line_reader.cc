// Trace lines taken from the stream's blocks (dkm_read_ahead) and handed out
// exactly as fgets would give them: at most size - 1 bytes, through the line
// feed, NUL bytes kept, a last line without line feed marked as reaching the
// end of the stream; copied out, or left and terminated in the block.
#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dkm_err.h"
#include "dkm_line_scan.h"
#include "dkm_read_ahead.h"

bool dkm_fast_path = true;
static const dkm_scan_view_t kLineBufferView = {dkm_reader_line_buf, 0,
                                                dkm_reader_line_buf + DKM_LINE_BUF_SIZE - DKM_SCAN_LOAD};
const dkm_scan_view_t* dkm_scan = &kLineBufferView;
// A load may start at the last byte read of a block: its padding must hold the rest.
static_assert(DKM_READ_AHEAD_PAD >= DKM_SCAN_LOAD, "a block's padding takes one load");

namespace {

const dkm_line_reader_t* active = nullptr;  // the reader of the stream being converted

// Moves on to the next block, the unread bytes carried in front of it. False
// when nothing more came (end of stream or a read error, as fgets treats both).
bool refill(dkm_line_reader_t* r) {
    dkm_read_block_t block = dkm_read_ahead_next(r->ahead, r->buf + r->begin, r->end - r->begin);
    r->base += static_cast<long long>(r->begin);
    r->buf = block.start;
    r->begin = 0;
    r->end = block.size;
    return !block.end;
}

#if defined(__SSE2__)
// The common case in one pass: a whole line already read, its line feed
// looked for 16 bytes at a time. The loads may run up to 15 bytes past the
// bytes read (into the block's padding); false leaves the line to the
// general path (no line feed within reach).
bool next_whole_line(dkm_line_reader_t* r, size_t room, char** line, size_t* take) {
    char* start = r->buf + r->begin;
    const size_t avail = r->end - r->begin;
    const __m128i lf = _mm_set1_epi8('\n');
    for (size_t i = 0; i < room && i < avail; i += DKM_SCAN_LOAD) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + i));
        unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
        if (m == 0) continue;
        size_t n = i + static_cast<size_t>(__builtin_ctz(m)) + 1;
        if (n > avail || n > room) return false;  // a stale byte, or more than fgets takes
        *line = start;
        *take = n;
        return true;
    }
    return false;
}
#endif

// The next line as fgets(dst, room + 1, ...) would copy it, left where it is
// in the block: its start and length.
bool next_span(dkm_line_reader_t* r, size_t room, char** line, size_t* take) {
    if (r->at_end) return false;
#if defined(__SSE2__)
    if (next_whole_line(r, room, line, take)) {
        r->begin += *take;
        return true;
    }
#endif
    for (;;) {
        size_t avail = r->end - r->begin;
        char* start = r->buf + r->begin;
        const size_t reach = avail < room ? avail : room;
        const char* nl = reach > 0 ? static_cast<const char*>(std::memchr(start, '\n', reach)) : nullptr;
        size_t n = 0;
        if (nl) {
            n = static_cast<size_t>(nl - start) + 1;
        } else if (avail >= room) {
            n = room;  // an over-long line goes out in pieces, as with fgets
        } else if (refill(r)) {
            continue;
        } else {
            r->at_end = true;
            if (avail == 0) return false;
            n = avail;  // the last line, without line feed
            r->eof_line = true;
            start = r->buf + r->begin;
        }
        *line = start;
        *take = n;
        r->begin += n;
        return true;
    }
}

// Puts back the byte the terminator of the line handed out in place replaced.
void restore_cut(dkm_line_reader_t* r) {
    if (r->cut == nullptr) return;
    *r->cut = r->cut_byte;
    r->cut = nullptr;
}

}  // namespace

S32 dkm_line_reader_open(dkm_line_reader_t* r, FILE* fd, bool fast) {
    *r = dkm_line_reader_t{};
    r->fd = fd;
    r->fast = fast;
    if (fast) {
        // Reading goes around the stream's own buffer: the descriptor is put
        // where the stream stands (a pipe cannot seek and is read on as it is).
        off_t pos = ftello(fd);
        if (pos >= 0 && lseek(fileno(fd), pos, SEEK_SET) < 0) pos = -1;
        r->base = pos > 0 ? static_cast<long long>(pos) : 0;
        r->ahead = dkm_read_ahead_start(fileno(fd));
        if (!r->ahead) return DKM_ERR_INSUFFICIENT_MEMORY;
    }
    active = r;
    return 0;
}

void dkm_line_reader_close(dkm_line_reader_t* r) {
    dkm_scan_line_reset();
    dkm_read_ahead_stop(r->ahead);
    r->ahead = nullptr;
    r->buf = nullptr;
    r->cut = nullptr;
    if (active == r) active = nullptr;
}

bool dkm_line_reader_next(dkm_line_reader_t* r, char* dst, int size) {
    if (!r->fast) {
        bool got = std::fgets(dst, size, r->fd) != nullptr;
        r->eof_line = std::feof(r->fd) != 0;
        return got;
    }
    // A longer part of a line than a block can carry is never asked for
    // (lines are read into a buffer of DKM_LINE_BUF_SIZE).
    if (size > static_cast<int>(DKM_READ_AHEAD_CARRY)) size = static_cast<int>(DKM_READ_AHEAD_CARRY);
    restore_cut(r);
    char* line = nullptr;
    size_t take = 0;
    if (size <= 1 || !next_span(r, static_cast<size_t>(size - 1), &line, &take)) return false;
    std::memcpy(dst, line, take);
    dst[take] = '\0';
    return true;
}

bool dkm_line_reader_next_in_place(dkm_line_reader_t* r) {
    restore_cut(r);
    char* line = nullptr;
    size_t take = 0;
    if (!next_span(r, DKM_LINE_BUF_SIZE - 1, &line, &take)) return false;
    // The line is terminated where it lies; the byte there (the next line's
    // first, or padding) is put back before the next line is looked for.
    r->cut = line + take;
    r->cut_byte = *r->cut;
    *r->cut = '\0';
    r->scan = {line, take, r->buf + r->end};  // the block's padding lies behind its bytes
    dkm_scan = &r->scan;
    return true;
}

long long dkm_line_reader_tell(FILE* fd) {
    if (active && active->fast && active->fd == fd)
        return active->base + static_cast<long long>(active->begin);
    return static_cast<long long>(ftello(fd));  // past 2 GiB on 32-bit builds too
}

void dkm_scan_line_reset() {
    dkm_scan = &kLineBufferView;
}

void dkm_scan_line_to_buffer() {
    if (dkm_scan->line == dkm_reader_line_buf) return;
    std::memcpy(dkm_reader_line_buf, dkm_scan->line, dkm_scan->size + 1);
}
