// Formats one record line of the profile without going through printf: the
// writer formats one line per completed I/O, millions per trace.
//
// The fields, their order and separators are those of DKM_RECORD_LINE_FIELDS
// in the profile layout; the bytes equal its printf format with both names
// cut to 31 characters.
#include "dkm_record_line.h"

#include <cstring>

#include "dkm_profile_layout.h"

namespace {

// Digits of u in decimal.
inline unsigned digit_count(unsigned long long u) {
    for (unsigned n = 1;; n += 4, u /= 10000) {
        if (u < 10) return n;
        if (u < 100) return n + 1;
        if (u < 1000) return n + 2;
        if (u < 10000) return n + 3;
    }
}

// Appends the decimal text of v ("%lld"); returns the new end. The digits go
// straight to their place, two per division: record lines are formatted for
// every completed I/O.
__attribute__((always_inline)) inline char* put_s64(char* at, long long v) {
    static const char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    unsigned long long u =
        v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    if (v < 0) *at++ = '-';
    char* end = at + digit_count(u);
    char* d = end;
    while (u >= 100) {
        unsigned pair = static_cast<unsigned>(u % 100) * 2;
        u /= 100;
        *--d = kPairs[pair + 1];
        *--d = kPairs[pair];
    }
    if (u >= 10) {
        *--d = kPairs[u * 2 + 1];
        *--d = kPairs[u * 2];
    } else {
        *--d = static_cast<char>('0' + u);
    }
    return end;
}

// Appends at most 31 characters of text ("%.31s").
char* put_name(char* at, const char* text) {
    size_t n = strnlen(text, DKM_RECORD_NAME_MAX);
    std::memcpy(at, text, n);
    return at + n;
}

char* put_text(char* at, const char* text, size_t n) {
    std::memcpy(at, text, n);
    return at + n;
}

// One writer per field kind of the layout.
template <class T>
char* put_S32(char* at, T v) {
    return put_s64(at, static_cast<int>(v));
}
template <class T>
char* put_S64(char* at, T v) {
    return put_s64(at, static_cast<long long>(v));
}
char* put_CHAR(char* at, char c) {
    *at++ = '"';
    *at++ = c;
    *at++ = '"';
    return at;
}
char* put_TEXT(char* at, const char* text) {
    *at++ = '"';
    at = put_name(at, text);
    *at++ = '"';
    return at;
}
char* put_WORD(char* at, const char* text) {
    return put_text(at, text, std::strlen(text));
}

}  // namespace

// Where each field's value comes from (the source column of the field list).
#define DKM_VALUE_REC(field) rec->field
#define DKM_VALUE_DEV(field) dev_name
#define DKM_VALUE_LIT(field) DKM_PROFILER_RESERVED_TEXT
#define DKM_PUT_FIELD(field, kind, sep, source)   \
    p = put_##kind(p, DKM_VALUE_##source(field)); \
    p = put_text(p, DKM_SEP_##sep, sizeof DKM_SEP_##sep - 1);

size_t dkm_format_record_line(char* at, const dkm_io_record_t* rec, const char* dev_name) {
    char* p = at;
    DKM_RECORD_LINE_FIELDS(DKM_PUT_FIELD)
    *p = '\0';
    return static_cast<size_t>(p - at);
}
