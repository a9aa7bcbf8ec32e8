// The in-place Linux tokenizer: parses a canonical `blkparse -t` line in one
// pass over the line buffer, without cutting or copying fields, and hands the
// values to the steps the field-by-field tokenizer uses. A line it does not
// recognise completely (other whitespace than blanks, a field longer than a
// number can be exactly, a missing field, the per-CPU summary, ...) goes to
// blktrace_tokenize untouched, so both give the same result on every line.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dkm_conversion_state.h"
#include "dkm_dev_map.h"
#include "dkm_event_step.h"
#include "dkm_field_cut.h"
#include "dkm_line_scan.h"
#include "dkm_rwbs.h"
#include "dkm_tokenizer.h"

namespace {

constexpr int kMaxDigits = 15;  // longer numbers are left to the field-by-field path

struct span {
    const char* p;
    size_t n;
};

// Blanks are the only separators the fast path takes; any other whitespace
// is removed from inside fields by the field-by-field path.
inline bool odd_space(char c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

#if defined(__SSE2__)
// 16 bytes can be read at s without leaving the line's buffer or block (bytes
// after the line's terminator are stale but never looked at: the terminator
// ends every run).
inline bool wide_ok(const char* s) {
    return s <= dkm_scan->wide_end;
}

// Bit i set when byte i at s is a decimal digit.
inline unsigned digit_mask(const char* s) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    __m128i ge = _mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1));
    __m128i le = _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(ge, le)));
}

inline unsigned blank_mask(const char* s) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
}
#endif

// Length of the run of digits at s.
__attribute__((always_inline)) inline size_t digit_run(const char* s) {
#if defined(__SSE2__)
    if (wide_ok(s)) return static_cast<size_t>(__builtin_ctz(~digit_mask(s)));  // 16 when all are digits
#endif
    size_t n = 0;
    while (s[n] >= '0' && s[n] <= '9') ++n;
    return n;
}

__attribute__((always_inline)) inline const char* past_blanks(const char* s) {
    if (*s != ' ') return s;
    if (s[1] != ' ') return s + 1;  // most gaps are one blank wide
    s += 2;
#if defined(__SSE2__)
    while (wide_ok(s)) {
        unsigned run = static_cast<unsigned>(__builtin_ctz(~blank_mask(s)));
        s += run;
        if (run < 16) return s;
    }
#endif
    while (*s == ' ') ++s;
    return s;
}

inline bool skip_blanks(const char** p) {
    if (**p != ' ') return false;
    *p = past_blanks(*p);
    return true;
}

#if defined(__SSE2__)
// The value of the n (1 to 8) digits at s, eight bytes at a time: the digits
// moved to the top bytes (the first digit is the most significant), then
// pairs, quads and the octet combined by multiplication.
__attribute__((always_inline)) inline U64 value_of_digits(const char* s, size_t n) {
    U64 chunk;
    std::memcpy(&chunk, s, 8);
    chunk -= 0x3030303030303030ull;  // borrows only run into the bytes shifted out below
    chunk <<= 8 * (8 - n);
    chunk = (chunk * 10 + (chunk >> 8)) & 0x00FF00FF00FF00FFull;
    chunk = (chunk * 100 + (chunk >> 16)) & 0x0000FFFF0000FFFFull;
    return (chunk * 10000 + (chunk >> 32)) & 0xFFFFFFFFull;
}
#endif

// The value of the n (1 to 15) digits at s.
__attribute__((always_inline)) inline S64 digits_value(const char* s, size_t n) {
#if defined(__SSE2__)
    if (n <= 2) return n == 1 ? s[0] - '0' : (s[0] - '0') * 10 + (s[1] - '0');  // device numbers, mostly
    if (wide_ok(s)) {
        return n <= 8 ? static_cast<S64>(value_of_digits(s, n))
                      : static_cast<S64>(value_of_digits(s, n - 8) * 100000000ull +
                                         value_of_digits(s + n - 8, 8));
    }
#endif
    S64 v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

// 1 to 15 digits; their value.
__attribute__((always_inline)) inline bool digits(const char** p, S64* value) {
    const char* s = *p;
    size_t n = digit_run(s);
    if (n == 0 || n > static_cast<size_t>(kMaxDigits)) return false;
    *value = digits_value(s, n);
    *p = s + n;
    return true;
}

// A run of characters up to a blank or the end; false when it holds whitespace.
inline bool word(const char** p, span* out) {
    const char* s = *p;
    while (*s && *s != ' ') {
        if (odd_space(*s)) return false;
        ++s;
    }
    out->p = *p;
    out->n = static_cast<size_t>(s - *p);
    *p = s;
    return out->n > 0;
}

inline bool is(const span& w, const char* text) {
    return w.n == std::strlen(text) && std::memcmp(w.p, text, w.n) == 0;
}

// A run of 1 to 15 digits, checked but not yet read: most lines need only
// some of their numbers.
struct number {
    const char* p;
    size_t n;
    S64 value() const { return digits_value(p, n); }
};

__attribute__((always_inline)) inline bool skip_number(const char** p, number* out) {
    size_t n = digit_run(*p);
    if (n == 0 || n > static_cast<size_t>(kMaxDigits)) return false;
    out->p = *p;
    out->n = n;
    *p += n;
    return true;
}

// The fields every event line starts with.
struct head {
    S64 major, minor;
    number cpu, pid;
    number whole, fraction;  // of the time stamp, at most 9 digits each
    span action;

    // The time stamp as dkm_seconds_to_ms reads it, from its two values.
    S64 issue_ms(S64 seconds, S64 fraction_value) const {
        return dkm_seconds_parts_to_ms(seconds, static_cast<int>(whole.n), fraction_value,
                                       static_cast<int>(fraction.n), whole.p);
    }
    U64 stamp_ns(S64 seconds, S64 fraction_value) const {
        static const U64 kScale[10] = {1000000000, 100000000, 10000000, 1000000, 100000,
                                       10000,      1000,      100,      10,      1};
        return static_cast<U64>(seconds) * 1000000000ull +
               static_cast<U64>(fraction_value) * kScale[fraction.n];
    }
    U64 stamp_ns() const { return stamp_ns(whole.value(), fraction.value()); }
};

bool parse_head(const char** p, head* h) {
    const char* s = past_blanks(*p);
    number seq;
    if (!digits(&s, &h->major) || *s++ != ',' || !digits(&s, &h->minor) || !skip_blanks(&s)) return false;
    if (!skip_number(&s, &h->cpu) || !skip_blanks(&s) || !skip_number(&s, &seq) || !skip_blanks(&s))
        return false;
    if (!skip_number(&s, &h->whole) || h->whole.n > 9 || *s++ != '.') return false;
    if (!skip_number(&s, &h->fraction) || h->fraction.n > 9 || !skip_blanks(&s)) return false;
    if (!skip_number(&s, &h->pid) || !skip_blanks(&s)) return false;
    if (!word(&s, &h->action) || *s != ' ') return false;
    *p = s;
    return true;
}

#if defined(__SSE2__)
// blkparse prints the head of an event line in fixed columns
// ("%3d,%-3d %2d %8d %5d.%09lu %5u "), so a line whose numbers fit their
// columns is checked with a few masks over its first 48 bytes instead of
// being scanned field by field; parse_head takes any other line. Each field
// is right-aligned (blanks, then digits) except the minor number, which is
// left-aligned; what these masks accept, parse_head reads the same way.
namespace column {
constexpr U64 bits(int from, int to) {
    return ((2ull << to) - 1) & ~((1ull << from) - 1);
}
constexpr U64 bit(int at) {
    return 1ull << at;
}
constexpr int kMajorEnd = 2, kMinor = 4, kCpuEnd = 9, kWholeEnd = 24, kFraction = 26, kPidEnd = 40;
constexpr U64 kRight = bits(0, 2) | bits(8, 9) | bits(11, 18) | bits(20, 24) | bits(36, 40);
constexpr U64 kLeft = bits(4, 6);
// Second and later bytes of each field: a digit there must not be followed by
// a blank (right-aligned fields) or a blank by a digit (the minor number).
constexpr U64 kRightInner = bits(1, 2) | bit(9) | bits(12, 18) | bits(21, 24) | bits(37, 40);
constexpr U64 kLeftInner = bits(5, 6);
constexpr U64 kDigits = bit(2) | bit(4) | bit(9) | bit(18) | bit(24) | bits(26, 34) | bit(40);
constexpr U64 kBlanks = bit(7) | bit(10) | bit(19) | bit(35) | bit(41);
}  // namespace column

// Digits of a right-aligned field ending at `end` (digit_bits: its digits,
// at least the last byte), as a number: they start at the lowest set bit.
inline number right_field(const char* line, U64 digit_bits, int end) {
    int first = __builtin_ctzll(digit_bits);
    return number{line + first, static_cast<size_t>(end + 1 - first)};
}

bool parse_fixed_head(const char** p, head* h) {
    using namespace column;
    const char* line = *p;
    const U64 d = digit_mask(line) | static_cast<U64>(digit_mask(line + 16)) << 16 |
                  static_cast<U64>(digit_mask(line + 32)) << 32;
    const U64 b = blank_mask(line) | static_cast<U64>(blank_mask(line + 16)) << 16 |
                  static_cast<U64>(blank_mask(line + 32)) << 32;
    if ((d & kDigits) != kDigits || (b & kBlanks) != kBlanks ||
        ((d | b) & (kRight | kLeft)) != (kRight | kLeft))
        return false;
    if (((d << 1) & b & kRightInner) != 0 || ((b << 1) & d & kLeftInner) != 0) return false;
    if (line[3] != ',' || line[25] != '.') return false;
    number major = right_field(line, d & bits(0, kMajorEnd), kMajorEnd);
    h->major = major.value();
    h->minor =
        number{line + kMinor, static_cast<size_t>(__builtin_ctzll(~(d >> kMinor)))}.value();  // blank at 7
    h->cpu = right_field(line, d & bits(8, kCpuEnd), kCpuEnd);
    h->whole = right_field(line, d & bits(20, kWholeEnd), kWholeEnd);
    h->fraction = number{line + kFraction, 9};
    h->pid = right_field(line, d & bits(36, kPidEnd), kPidEnd);
    const char* s = line + kPidEnd + 1;
    skip_blanks(&s);
    if (!word(&s, &h->action) || *s != ' ') return false;
    *p = s;
    return true;
}
#endif

bool profiled_rwbs(const span& w) {
    return dkm_rwbs_profiled(w.p, w.n);
}

// "sector + count (elapsed)" of an insert, issue or completion.
bool parse_event_tail(const char* s, dkm_blk_event_t* ev) {
    if (!digits(&s, &ev->sector) || !skip_blanks(&s) || *s++ != '+' || !skip_blanks(&s)) return false;
    if (!digits(&s, &ev->count) || !skip_blanks(&s) || *s++ != '(') return false;
    s = past_blanks(s);
    return digits(&s, &ev->elapsed_ns) && *s == ')';
}

// A field that the field-by-field path would read as a number (it begins with
// a digit): its value in `value` and `out` pointing at it; `out` null when
// there is none or it is no number. False when the fast path cannot tell the
// two paths apart.
bool number_value(const char** p, S64* value, const S64** out) {
    *out = nullptr;
    const char* s = past_blanks(*p);
    if (*s == '\0') return true;
    if (odd_space(*s)) return false;
    if (*s < '0' || *s > '9') {
        span w;
        if (!word(&s, &w)) return false;
        *p = s;
        return true;
    }
    if (!digits(&s, value) || (*s != ' ' && *s != '\0')) return false;
    *out = value;
    *p = s;
    return true;
}

// The same field as text, for the steps that take it so.
bool number_field(const char** p, char* text, const char** out) {
    const char* start = past_blanks(*p);
    S64 value;
    const S64* got;
    if (!number_value(p, &value, &got)) return false;
    *out = nullptr;
    if (got) {
        std::memcpy(text, start, static_cast<size_t>(*p - start));
        text[*p - start] = '\0';
        *out = text;
    }
    return true;
}

S32 other_action(S32 dev_id, const head& h, const char* s) {
    static_assert(DKM_BLK_ACTION_MAX == 2, "the action is copied as two letters at most");
    char action[DKM_BLK_ACTION_MAX + 1] = {h.action.p[0], h.action.n > 1 ? h.action.p[1] : '\0', '\0'};
    if (h.action.n > DKM_BLK_ACTION_MAX) {
        dkm_blk_account_action(static_cast<U32>(dev_id), "???", nullptr, 0, 0);  // too long: malformed
        return DKM_TOKENIZE_NO_RECORD;
    }
    S64 sector_value = 0;
    const S64* sector = nullptr;
    if (is(h.action, "G")) {
        span rwbs;
        skip_blanks(&s);
        if (*s != '\0' && !word(&s, &rwbs)) return DKM_TOKENIZE_UNRECOGNISED;
        if (!number_value(&s, &sector_value, &sector)) return DKM_TOKENIZE_UNRECOGNISED;
    }
    if (!sector) {
        dkm_blk_account_action(static_cast<U32>(dev_id), action, nullptr, 0, 0);
        return DKM_TOKENIZE_NO_RECORD;
    }
    dkm_blk_account_action(static_cast<U32>(dev_id), action, sector, h.stamp_ns(), h.pid.value());
    return DKM_TOKENIZE_NO_RECORD;
}

S32 unprofiled(S32 dev_id, const head& h, const span& rwbs, const char* s) {
    char text[DKM_RWBS_MAX + 2];
    size_t n =
        rwbs.n > DKM_RWBS_MAX ? DKM_RWBS_MAX + 1 : rwbs.n;  // longer ones only need to fail the letter test
    std::memcpy(text, rwbs.p, n);
    text[n] = '\0';
    char sector[kMaxDigits + 1], count[kMaxDigits + 1];
    const char* sector_text = nullptr;
    const char* count_text = nullptr;
    if (h.action.p[0] == 'C' && dkm_blk_all_letters(text, DKM_RWBS_MAX)) {
        if (!number_field(&s, sector, &sector_text)) return DKM_TOKENIZE_UNRECOGNISED;
        if (sector_text) {
            s = past_blanks(s);
            span plus{s, 0};
            if (*s != '\0' && !word(&s, &plus)) return DKM_TOKENIZE_UNRECOGNISED;
            if (is(plus, "+") && !number_field(&s, count, &count_text)) return DKM_TOKENIZE_UNRECOGNISED;
        }
    }
    dkm_blk_account_unprofiled(static_cast<U32>(dev_id), h.action.p[0], text, sector_text, count_text);
    return DKM_TOKENIZE_NO_RECORD;
}

// DKM_TOKENIZE_UNRECOGNISED: the field-by-field tokenizer takes the line.
S32 tokenize_line(U32 records) {
    const char* s = dkm_scan->line;
    head h;
#if defined(__SSE2__)
    if (!parse_fixed_head(&s, &h) && !parse_head(&s, &h)) return DKM_TOKENIZE_UNRECOGNISED;
#else
    if (!parse_head(&s, &h)) return DKM_TOKENIZE_UNRECOGNISED;
#endif
    // A line of an unlisted device counts as such once its first six fields
    // are valid, whatever follows: nothing more of it is read.
    const U32 major = static_cast<U32>(h.major), minor = static_cast<U32>(h.minor);
    const S32 dev_id = dkm_dev_map_find(major, minor);
    if (dev_id < 0) {
        (void)dkm_dev_map_note_missing(major, minor);
        return DKM_TOKENIZE_NO_RECORD;
    }
    bool cdi = h.action.n == 1 && (h.action.p[0] == 'C' || h.action.p[0] == 'D' || h.action.p[0] == 'I');
    if (!cdi) return other_action(dev_id, h, s);
    span rwbs;
    if (!skip_blanks(&s) || !word(&s, &rwbs) || !skip_blanks(&s)) return DKM_TOKENIZE_UNRECOGNISED;
    if (!profiled_rwbs(rwbs)) return unprofiled(dev_id, h, rwbs, s);
    dkm_blk_event_t ev;
    if (!parse_event_tail(s, &ev)) return DKM_TOKENIZE_UNRECOGNISED;
    ev.cpu = h.cpu.value();
    ev.pid = h.pid.value();
    const S64 seconds = h.whole.value(), fraction = h.fraction.value();
    ev.issue_ms = h.issue_ms(seconds, fraction);
    ev.event_second = seconds;
    ev.stamp_ns = h.action.p[0] == 'D' ? h.stamp_ns(seconds, fraction) : 0;  // read for issues only
    ev.action = h.action.p[0];
    ev.rwbs0 = rwbs.p[0];
    return dkm_blk_apply_event(records, dev_id, ev);
}

}  // namespace

S32 blktrace_tokenize_fast(U32 records, dkm_item_t* item, S32 line) {
    S32 result = tokenize_line(records);
    if (result != DKM_TOKENIZE_UNRECOGNISED) return result;
    dkm_scan_line_to_buffer();
    dkm_clear_items(item);
    return blktrace_tokenize(records, item, line);
}
