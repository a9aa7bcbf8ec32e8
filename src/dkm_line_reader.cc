// Trace lines read in large blocks straight from the stream's descriptor and
// handed out exactly as fgets would: at most size - 1 bytes, through the line
// feed, NUL bytes kept, a last line without line feed marked as reaching the
// end of the stream.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dkm_err.h"
#include "dkm_line_scan.h"

#define DKM_READ_BLOCK (static_cast<size_t>(256) * 1024)  // bytes a read asks for
#define DKM_READ_PAD 16  // readable bytes behind the block, for 16-byte loads

bool dkm_fast_path = true;

namespace {

const dkm_line_reader_t* active = nullptr;  // the reader of the stream being converted

// Moves the unread bytes to the front and reads more behind them. False when
// nothing more came (end of stream or a read error, as fgets treats both).
bool refill(dkm_line_reader_t* r) {
    size_t left = r->end - r->begin;
    std::memmove(r->buf, r->buf + r->begin, left);
    r->base += static_cast<long long>(r->begin);
    r->begin = 0;
    r->end = left;
    for (;;) {
        ssize_t n = read(fileno(r->fd), r->buf + r->end, DKM_READ_BLOCK - r->end);
        if (n > 0) {
            r->end += static_cast<size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

#if defined(__SSE2__)
// The common case in one pass: a whole line already read, copied 16 bytes at a
// time while its line feed is looked for. The copy may run up to 15 bytes past
// the line feed inside dst (never past dst + room) and the loads up to 15
// bytes past the bytes read (into the block's padding); false leaves the line
// to the general path (no line feed in reach, or too close to dst's end).
bool next_whole_line(dkm_line_reader_t* r, char* dst, size_t room) {
    const char* start = r->buf + r->begin;
    const size_t avail = r->end - r->begin;
    const __m128i lf = _mm_set1_epi8('\n');
    for (size_t i = 0; i + 16 <= room && i < avail; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
        unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
        if (m == 0) continue;
        size_t take = i + static_cast<size_t>(__builtin_ctz(m)) + 1;
        if (take > avail) return false;  // a stale byte behind the bytes read
        dst[take] = '\0';
        r->begin += take;
        return true;
    }
    return false;
}
#endif

bool next_fast(dkm_line_reader_t* r, char* dst, size_t room) {
    if (r->at_end) return false;
#if defined(__SSE2__)
    if (next_whole_line(r, dst, room)) return true;
#endif
    for (;;) {
        size_t avail = r->end - r->begin;
        const char* start = r->buf + r->begin;
        const char* nl = static_cast<const char*>(std::memchr(start, '\n', avail < room ? avail : room));
        size_t take = 0;
        if (nl) {
            take = static_cast<size_t>(nl - start) + 1;
        } else if (avail >= room) {
            take = room;  // an over-long line goes out in pieces, as with fgets
        } else if (refill(r)) {
            continue;
        } else {
            r->at_end = true;
            if (avail == 0) return false;
            take = avail;  // the last line, without line feed
            r->eof_line = true;
            start = r->buf + r->begin;
        }
        std::memcpy(dst, start, take);
        dst[take] = '\0';
        r->begin += take;
        return true;
    }
}

}  // namespace

S32 dkm_line_reader_open(dkm_line_reader_t* r, FILE* fd, bool fast) {
    *r = dkm_line_reader_t{};
    r->fd = fd;
    r->fast = fast;
    if (fast) {
        r->buf = static_cast<char*>(std::calloc(1, DKM_READ_BLOCK + DKM_READ_PAD));
        if (!r->buf) return DKM_ERR_INSUFFICIENT_MEMORY;
        // Reading goes around the stream's own buffer: the descriptor is put
        // where the stream stands (a pipe cannot seek and is read on as it is).
        off_t pos = ftello(fd);
        if (pos >= 0 && lseek(fileno(fd), pos, SEEK_SET) < 0) pos = -1;
        r->base = pos > 0 ? static_cast<long long>(pos) : 0;
    }
    active = r;
    return 0;
}

void dkm_line_reader_close(dkm_line_reader_t* r) {
    std::free(r->buf);
    r->buf = nullptr;
    if (active == r) active = nullptr;
}

bool dkm_line_reader_next(dkm_line_reader_t* r, char* dst, int size) {
    if (!r->fast) {
        bool got = std::fgets(dst, size, r->fd) != nullptr;
        r->eof_line = std::feof(r->fd) != 0;
        return got;
    }
    return size > 1 && next_fast(r, dst, static_cast<size_t>(size - 1));
}

long long dkm_line_reader_tell(FILE* fd) {
    if (active && active->fast && active->fd == fd)
        return active->base + static_cast<long long>(active->begin);
    return static_cast<long long>(ftello(fd));  // past 2 GiB on 32-bit builds too
}
