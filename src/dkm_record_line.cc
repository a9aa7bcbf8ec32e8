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

// Appends the decimal text of v ("%lld"); returns the new end.
char* put_s64(char* at, long long v) {
    char digits[24];
    int n = 0;
    unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) *at++ = '-';
    while (n > 0) *at++ = digits[--n];
    return at;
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
