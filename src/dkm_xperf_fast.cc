// The in-place xperf tokenizer: finds the fifteen comma-separated fields of a
// disk event line in one pass, checks them with the field rules and reads the
// values it needs, without cutting or copying the line. Lines of other events
// are recognised from their first field. A line it does not recognise
// completely (whitespace inside a field, an empty or over-long field, a
// number that is not plain, ...) goes to xperf_tokenize untouched, so both
// give the same result on every line.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dkm_line_scan.h"
#include "dkm_token_rules.h"
#include "dkm_tokenizer.h"
#include "dkm_trace_account.h"
#include "dkm_xperf_event.h"

namespace {

struct span {
    const char* p;
    size_t n;
};

// Character classes: 0 text, 1 whitespace, 2 end of field (comma or terminator).
struct char_classes {
    unsigned char of[256];
    constexpr char_classes() : of() {
        const char spaces[] = " \t\n\v\f\r";
        for (int i = 0; i < 6; ++i) of[static_cast<unsigned char>(spaces[i])] = 1;
        of[static_cast<unsigned char>(',')] = 2;
        of[0] = 2;
    }
};
constexpr char_classes kClass;

inline unsigned char class_of(char c) {
    return kClass.of[static_cast<unsigned char>(c)];
}
inline bool ws(char c) {
    return class_of(c) == 1;
}

// The next field up to a comma or the line's terminator, without its leading
// and trailing whitespace; `inner_ws` tells whether whitespace lies inside it
// (the field-by-field path would join the pieces).
void next_field_bytewise(const char** p, span* out, bool* inner_ws) {
    const char* s = *p;
    const char* end = s + std::strlen(s);
    const char* comma = static_cast<const char*>(std::memchr(s, ',', static_cast<size_t>(end - s)));
    const char* stop = comma ? comma : end;
    while (s < stop && ws(*s)) ++s;
    const char* last = stop;
    while (last > s && ws(last[-1])) --last;
    bool inner = false;
    for (const char* c = s; c < last && !inner; ++c) inner = ws(*c);
    out->p = s;
    out->n = static_cast<size_t>(last - s);
    *inner_ws = inner;
    *p = comma ? comma + 1 : end;
}

#if defined(__SSE2__)
// The same for a field that ends within the 16 bytes at *p, from the masks of
// one load: most fields are short numbers. Bytes after the line's terminator
// are stale, but the terminator ends the field before them.
__attribute__((always_inline)) inline void next_field(const char** p, span* out, bool* inner_ws) {
    const char* s = *p;
    if (s > dkm_scan->wide_end) return next_field_bytewise(p, out, inner_ws);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), _mm_cmpeq_epi8(v, _mm_setzero_si128()))));
    if (stops == 0) return next_field_bytewise(p, out, inner_ws);
    // Whitespace: the blank, and tab to carriage return (9 to 13).
    const __m128i control =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(8)), _mm_cmplt_epi8(v, _mm_set1_epi8(14)));
    const unsigned blanks = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), control)));
    const unsigned stop = static_cast<unsigned>(__builtin_ctz(stops));
    const unsigned text = ~blanks & ((1u << stop) - 1);  // bytes of the field that are no whitespace
    if (text == 0) {
        out->p = s + stop;  // only whitespace: an empty field where the comma is
        out->n = 0;
        *inner_ws = false;
    } else {
        const unsigned first = static_cast<unsigned>(__builtin_ctz(text));
        const unsigned last = 32u - static_cast<unsigned>(__builtin_clz(text));  // one past the last
        out->p = s + first;
        out->n = last - first;
        *inner_ws = (blanks & ((1u << last) - 1) & ~((1u << first) - 1)) != 0;
    }
    *p = s[stop] == ',' ? s + stop + 1 : s + stop;  // at the terminator, *p stays on it
}
#else
void next_field(const char** p, span* out, bool* inner_ws) {
    next_field_bytewise(p, out, inner_ws);
}
#endif

// Fields are short: one 16-byte compare, or a loop, beats a call to memchr.
bool contains(const span& f, char c) {
#if defined(__SSE2__)
    if (f.n <= 16 && f.p <= dkm_scan->wide_end) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.p));
        const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
        return (hits & ((1u << f.n) - 1)) != 0;
    }
#endif
    for (size_t i = 0; i < f.n; ++i)
        if (f.p[i] == c) return true;
    return false;
}

bool contains_text(const span& f, const char* text) {
    const size_t n = std::strlen(text);
    for (size_t i = 0; i + n <= f.n; ++i)
        if (std::memcmp(f.p + i, text, n) == 0) return true;
    return false;
}

// The digit rule: one character is examined, the first, or the second after a minus sign.
bool digit_rule(const span& f) {
    size_t p = contains(f, '-') ? 1 : 0;
    return p >= f.n || (f.p[p] >= '0' && f.p[p] <= '9');
}

bool hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The hexadecimal rule: at most two characters, or a hex digit third.
bool hex_rule(const span& f) {
    return f.n <= 2 || hex_digit(f.p[2]);
}

// Plain decimal digits, at most `max`; their value.
bool plain_decimal(const span& f, size_t max, S64* value) {
    if (f.n == 0 || f.n > max) return false;
    S64 v = 0;
    for (size_t i = 0; i < f.n; ++i) {
        if (f.p[i] < '0' || f.p[i] > '9') return false;
        v = v * 10 + (f.p[i] - '0');
    }
    *value = v;
    return true;
}

// Value of each hex digit; 16 for any other character.
struct hex_values {
    unsigned char of[256];
    constexpr hex_values() : of() {
        for (int c = 0; c < 256; ++c) of[c] = 16;
        for (int d = 0; d < 10; ++d) of['0' + d] = static_cast<unsigned char>(d);
        for (int d = 0; d < 6; ++d) of['a' + d] = of['A' + d] = static_cast<unsigned char>(10 + d);
    }
};
constexpr hex_values kHex;

// "0x" and 1 to `max` hex digits, or the digits alone; their value.
bool plain_hex(const span& f, size_t max, U64* value) {
    size_t i = f.n > 2 && f.p[0] == '0' && (f.p[1] == 'x' || f.p[1] == 'X') ? 2 : 0;
    if (f.n - i == 0 || f.n - i > max) return false;
    U64 v = 0;
    for (; i < f.n; ++i) {
        unsigned digit = kHex.of[static_cast<unsigned char>(f.p[i])];
        if (digit > 15) return false;
        v = v * 16 + digit;
    }
    *value = v;
    return true;
}

enum class verdict { pass, fail, unknown };

// The field's row of dkm_xperf_tokenizer_rules on a field without inner
// whitespace, as dkm_rule_accepts applies it; a kind of rule this path does
// not implement leaves the line to the field-by-field path.
verdict apply_rule(int pos, const span& f) {
    const dkm_tokenizer_rules_t& rule = dkm_xperf_tokenizer_rules[pos];
    bool passes = false;
    switch (rule.type) {
        case DKM_STRDIG:
            passes = digit_rule(f);
            break;
        case DKM_STRXDIG:
            passes = hex_rule(f);
            break;
        case DKM_STRCHR:
            passes = contains(f, rule.val[0]);
            break;
        case DKM_STRSTR:
            passes = contains_text(f, rule.val);
            break;
        default:
            return verdict::unknown;
    }
    return passes ? verdict::pass : verdict::fail;
}

// DKM_TOKENIZE_UNRECOGNISED: the field-by-field tokenizer takes the line.
S32 tokenize_line(U32 records) {
    const char* s = dkm_scan->line;
    if (*s == ',') return DKM_TOKENIZE_UNRECOGNISED;  // leading commas are skipped by the field-by-field path
    span f[DKM_XPERF_RULES];
    bool inner = false;
    next_field(&s, &f[DKM_XPERF_EVENT], &inner);
    if (inner || f[DKM_XPERF_EVENT].n > DKM_ITEM_SIZE - 1) return DKM_TOKENIZE_UNRECOGNISED;
    const verdict event = apply_rule(DKM_XPERF_EVENT, f[DKM_XPERF_EVENT]);
    if (event == verdict::unknown) return DKM_TOKENIZE_UNRECOGNISED;
    if (event == verdict::fail) {
        dkm_account_line(DKM_LINE_OTHER_EVENT);  // another event, or a header line
        return DKM_TOKENIZE_NO_RECORD;
    }
    for (int pos = DKM_XPERF_EVENT + 1; pos < DKM_XPERF_RULES; ++pos) {
        if (*s == '\0' || *s == ',') return DKM_TOKENIZE_UNRECOGNISED;
        next_field(&s, &f[pos], &inner);
        if (f[pos].n == 0 || f[pos].n > DKM_ITEM_SIZE - 1 || (inner && pos != DKM_XPERF_PROCESS))
            return DKM_TOKENIZE_UNRECOGNISED;
        const verdict field = apply_rule(pos, f[pos]);
        if (field == verdict::unknown) return DKM_TOKENIZE_UNRECOGNISED;
        if (field == verdict::fail) {
            dkm_account_line(DKM_LINE_MALFORMED);
            return DKM_TOKENIZE_NO_RECORD;
        }
    }
    // The process field without its whitespace, as the field-by-field path copies it.
    char process[DKM_ITEM_SIZE];
    size_t n = 0;
    const span& named = f[DKM_XPERF_PROCESS];
    for (size_t i = 0; i < named.n; ++i)
        if (!ws(named.p[i])) process[n++] = named.p[i];
    process[n] = '\0';

    dkm_xperf_event_t ev;
    S64 disk = 0, qd = 0;
    U64 size = 0;
    if (!plain_decimal(f[DKM_XPERF_DISK], 9, &disk) || !plain_decimal(f[DKM_XPERF_QD], 9, &qd) ||
        !plain_decimal(f[DKM_XPERF_TIME], 18, &ev.start_us) ||
        !plain_decimal(f[DKM_XPERF_SERVICE], 18, &ev.service) || !plain_hex(f[DKM_XPERF_SIZE], 8, &size) ||
        !plain_hex(f[DKM_XPERF_OFFSET], 16, &ev.offset))
        return DKM_TOKENIZE_UNRECOGNISED;
    ev.disk = static_cast<S32>(disk);
    ev.qd = static_cast<S32>(qd);
    ev.size = static_cast<U32>(size);
    ev.event_type = f[DKM_XPERF_EVENT].n > 4 ? f[DKM_XPERF_EVENT].p[4] : '\0';
    ev.process = process;
    return dkm_xperf_apply(records, ev);
}

}  // namespace

S32 xperf_tokenize_fast(U32 records, dkm_item_t* item, S32 line) {
    S32 result = tokenize_line(records);
    if (result != DKM_TOKENIZE_UNRECOGNISED) return result;
    dkm_scan_line_to_buffer();
    dkm_clear_items(item);
    return xperf_tokenize(records, item, line);
}
