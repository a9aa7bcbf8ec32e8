// In-place whitespace, bracket, quote and case helpers for cutting trace text into fields.
#include "dkm_parser_cmn.h"

#include <cstring>

void dkm_trim(char* s) {
    if (s == nullptr) return;
    char* out = s;
    for (const char* in = s; *in != '\0'; ++in) {
        if (!dkm_is_space(*in)) *out++ = *in;
    }
    *out = '\0';
}

void dkm_rtrim(char* s) {
    if (s == nullptr) return;
    size_t len = strlen(s);
    while (len > 0 && dkm_is_space(s[len - 1])) s[--len] = '\0';
}

void trim_bracket(char* s) {
    if (s == nullptr || *s == '\0') return;
    s[0] = ' ';  // the bracket goes whatever it is; dkm_trim takes the blank away
    dkm_trim(s);
}

void dkm_ltrim(char* s) {
    if (s == nullptr || !dkm_is_space(*s)) return;
    memmove(s, s + 1, strlen(s));  // the rest, with its terminator, one place left
}

void trim_quote(char* s) {
    if (s == nullptr) return;
    // Peels one character from each end per round while the text still starts
    // with a quote; the removed characters are not checked.
    do {
        const size_t len = strlen(s);
        if (len == 0) return;
        s[0] = ' ';
        s[len - 1] = '\0';
        dkm_ltrim(s);
    } while (s[0] == '"');
}

void upper_case(char* s) {
    if (s == nullptr) return;
    for (; *s != '\0'; ++s) {
        if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
    }
}

const char* dkm_last_component(const char* path) {
    if (path == nullptr) return "";
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}
