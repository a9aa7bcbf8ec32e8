// Field checks for trace lines: the rule tables of both trace formats, the
// validator, and the field cutter the tokenizers share.
#include "dkm_token_rules.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dkm_conversion_log.h"
#include "dkm_field_cut.h"
#include "dkm_parser_cmn.h"
#include "dkm_rwbs.h"

// Columns: type, checker function, reference text. Row = field position.
const dkm_tokenizer_rules_t dkm_blktrace_tokenizer_rules[DKM_BLKTRACE_RULES] = {
    {DKM_STRDIG, nullptr, ""},                       // 0 major number
    {DKM_STRDIG, nullptr, ""},                       // 1 minor number
    {DKM_STRDIG, nullptr, ""},                       // 2 CPU
    {DKM_STRDIG, nullptr, ""},                       // 3 sequence number
    {DKM_STRCHR, nullptr, "."},                      // 4 time stamp, seconds
    {DKM_STRDIG, nullptr, ""},                       // 5 process id
    {DKM_STRCMP_FUNC, blktrace_cmp_state_type, ""},  // 6 action
    {DKM_STRCMP_FUNC, blktrace_cmp_event_type, ""},  // 7 RWBS
    {DKM_STRDIG, nullptr, ""},                       // 8 start sector
    {DKM_STRCHR, nullptr, "+"},                      // 9 plus sign
    {DKM_STRDIG, nullptr, ""},                       // 10 sector count
    {DKM_STRCHR, nullptr, "("},                      // 11 "(elapsed ns"
};

const dkm_tokenizer_rules_t dkm_xperf_tokenizer_rules[DKM_XPERF_RULES] = {
    {DKM_STRSTR, nullptr, "Disk"},  // 0 event name: DiskRead / DiskWrite
    {DKM_STRDIG, nullptr, ""},      // 1 time stamp, µs
    {DKM_STRDIG, nullptr, ""},      // 2
    {DKM_STRDIG, nullptr, ""},      // 3
    {DKM_STRDIG, nullptr, ""},      // 4 service time
    {DKM_STRXDIG, nullptr, ""},     // 5 size in bytes, hex
    {DKM_STRXDIG, nullptr, ""},     // 6 byte offset, hex
    {DKM_STRDIG, nullptr, ""},      // 7
    {DKM_STRDIG, nullptr, ""},      // 8 queue depth
    {DKM_STRDIG, nullptr, ""},      // 9
    {DKM_STRDIG, nullptr, ""},      // 10
    {DKM_STRDIG, nullptr, ""},      // 11
    {DKM_STRDIG, nullptr, ""},      // 12
    {DKM_STRCHR, nullptr, "("},     // 13 "name(pid)"
    {DKM_STRDIG, nullptr, ""},      // 14 disk number
};

S32 blktrace_cmp_state_type(const char* token) {
    static const char* const accepted[] = {"C", "D", "I"};  // complete, issue, insert
    for (const char* a : accepted)
        if (std::strcmp(token, a) == 0) return 0;
    return -1;
}

S32 blktrace_cmp_event_type(const char* token) {
    return dkm_rwbs_profiled(token, std::strlen(token)) ? 0 : -1;
}

bool dkm_rule_reject(const char* token, S32 line) {
    DKM_TRACE(KSQ_LOG_DETAIL, "Token is not meaningful %s on line %d\n", token ? token : "(null)", line);
    return false;
}

void dkm_copy_item_n(dkm_item_t item, const char* field, size_t length) {
    if (length > DKM_ITEM_SIZE - 1) length = DKM_ITEM_SIZE - 1;
    std::memcpy(item, field, length);
    item[length] = '\0';
}

char* dkm_cut_field(char** cursor, char delim, size_t* length, dkm_field_spaces spaces) {
    char* p = *cursor;
    if (!p) return nullptr;
    while (*p == delim) ++p;
    if (*p == '\0') {
        *cursor = p;
        return nullptr;
    }
    // One pass: find the end of the field and, when asked, close the gaps of its whitespace.
    char* field = p;
    char* out = p;
    if (spaces == dkm_field_spaces::keep) {
        while (*p && *p != delim) ++p;
        out = p;
    } else {
        for (; *p && *p != delim; ++p)
            if (!dkm_is_space(*p)) *out++ = *p;
    }
    *cursor = *p ? p + 1 : p;
    *out = '\0';
    if (length) *length = static_cast<size_t>(out - field);
    return field;
}

S64 dkm_decimal(const char* text) {
    // atoll for fields without whitespace: optional sign, then leading digits;
    // saturates like strtoll instead of overflowing.
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    U64 value = 0;
    const U64 limit = negative ? static_cast<U64>(LLONG_MAX) + 1 : static_cast<U64>(LLONG_MAX);
    for (; *text >= '0' && *text <= '9'; ++text) {
        U64 digit = static_cast<U64>(*text - '0');
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    if (!negative) return static_cast<S64>(value);
    return value == limit ? LLONG_MIN : -static_cast<S64>(value);
}

// (S64)(strtod(text) * 1000.0), saturating at the 64-bit limits where that
// cast would be undefined (NaN counts as the lower limit): a time stamp such
// as "-9e99." passes the field rule and must still give a defined value.
static S64 strtod_ms(const char* text) {
    const double ms = std::strtod(text, nullptr) * 1000.0;
    if (!(ms > -9223372036854775808.0)) return LLONG_MIN;
    if (ms >= 9223372036854775808.0) return LLONG_MAX;
    return static_cast<S64>(ms);
}

// Digits of text[0..n) as a number, or -1 when one of them is not a digit.
static S64 digits_value(const char* text, int n) {
    S64 v = 0;
    for (int i = 0; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

S64 dkm_seconds_to_ms(const char* text) {
    // The value is defined as (S64)(strtod(text) * 1000.0). For the usual
    // "seconds.fraction" text the truncated product is seconds * 1000 plus the
    // first three fraction digits, unless the exact product lies within 1e-6
    // of a whole number, where the double rounding may land on either side.
    // Up to 10^6 seconds the rounding error stays below 3e-7, so only
    // fractions whose 4th to 9th digits are all 0 or all 9 need strtod.
    const char* dot = std::strchr(text, '.');
    int whole = dot ? static_cast<int>(dot - text) : -1;
    if (whole < 1 || whole > 6) return strtod_ms(text);
    char frac[9];
    int n = 0;
    for (const char* f = dot + 1; *f && n < 9; ++f) frac[n++] = *f;
    bool longer = dot[1 + n] != '\0';
    if (n < 4 || longer) return strtod_ms(text);
    for (; n < 9; ++n) frac[n] = '0';
    S64 seconds = digits_value(text, whole), ms = digits_value(frac, 3), rest = digits_value(frac + 3, 6);
    if (seconds < 0 || ms < 0 || rest <= 0 || rest >= 999999) return strtod_ms(text);
    return seconds * 1000 + ms;
}

U64 dkm_seconds_to_ns(const char* text) {
    U64 seconds = 0, fraction = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        seconds = seconds > UINT64_MAX / 10 - 1 ? UINT64_MAX : seconds * 10 + static_cast<U64>(*text - '0');
    if (*text == '.') ++text;
    int digits = 0;
    for (; *text >= '0' && *text <= '9' && digits < 9; ++text, ++digits)
        fraction = fraction * 10 + static_cast<U64>(*text - '0');
    for (; digits < 9; ++digits) fraction *= 10;
    if (seconds > (UINT64_MAX - fraction) / 1000000000ull) return UINT64_MAX;
    return seconds * 1000000000ull + fraction;
}

S64 dkm_stamp_text_to_ms(U64 seconds, U64 nanos) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%09llu", static_cast<unsigned long long>(seconds),
                  static_cast<unsigned long long>(nanos));
    return strtod_ms(text);
}

S64 dkm_seconds_parts_to_ms(S64 whole, int whole_digits, S64 frac, int frac_digits, const char* text) {
    static const S64 kScale[10] = {1000000000, 100000000, 10000000, 1000000, 100000, 10000, 1000, 100, 10, 1};
    if (whole_digits < 1 || whole_digits > 6 || frac_digits < 4 || frac_digits > 9) return strtod_ms(text);
    S64 nanos = frac * kScale[frac_digits];
    S64 ms = nanos / 1000000, rest = nanos % 1000000;
    if (rest <= 0 || rest >= 999999) return strtod_ms(text);
    return whole * 1000 + ms;
}
