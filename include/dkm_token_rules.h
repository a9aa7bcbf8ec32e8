// Field rules of both trace formats and the validator that applies them.
#ifndef DKM_TOKEN_RULES_H
#define DKM_TOKEN_RULES_H

#include <cctype>
#include <cstdint>
#include <cstring>

#include "ksq_types.h"

typedef enum : int32_t {
    DKM_STRCMP = 0,       // equal to val
    DKM_STRDIG = 1,       // one decimal digit at position 0 (or 1 after a '-')
    DKM_STRXDIG = 2,      // hex digit after "0x", or at most 2 characters
    DKM_STRSTR = 3,       // val occurs in the token
    DKM_STRCHR = 4,       // val[0] occurs in the token
    DKM_STRCMP_FUNC = 5,  // fnc(token) == 0
} DKM_TOKEN_TYPE_T;

typedef S32 (*rule_type_func_t)(const char* token);

typedef struct dkm_tokenizer_rules {
    DKM_TOKEN_TYPE_T type;
    rule_type_func_t fnc;
    char val[32];
} dkm_tokenizer_rules_t;

#define DKM_BLKTRACE_RULES 12
#define DKM_XPERF_RULES 15

// The xperf fields a record is read from (the others are only checked):
// positions in the comma-separated line, rows of dkm_xperf_tokenizer_rules.
enum dkm_xperf_field : int {
    DKM_XPERF_EVENT = 0,     // event name: DiskRead / DiskWrite
    DKM_XPERF_TIME = 1,      // time stamp, µs
    DKM_XPERF_SERVICE = 4,   // service time, µs
    DKM_XPERF_SIZE = 5,      // size in bytes, hex
    DKM_XPERF_OFFSET = 6,    // byte offset, hex
    DKM_XPERF_QD = 8,        // queue depth
    DKM_XPERF_PROCESS = 13,  // "name(pid)"
    DKM_XPERF_DISK = 14,     // disk number
};
static_assert(DKM_XPERF_DISK == DKM_XPERF_RULES - 1, "the disk number is the last field with a rule");
extern const dkm_tokenizer_rules_t dkm_blktrace_tokenizer_rules[DKM_BLKTRACE_RULES];
extern const dkm_tokenizer_rules_t dkm_xperf_tokenizer_rules[DKM_XPERF_RULES];

// Logs the rejection of a field (level 4); returns false.
bool dkm_rule_reject(const char* token, S32 line);

// Fields are a few characters long: plain loops beat library calls here.
static inline bool dkm_has_char(const char* text, char c) {
    for (; *text; ++text)
        if (*text == c) return true;
    return false;
}

static inline bool dkm_rule_accepts(const char* token, const dkm_tokenizer_rules_t& rule) {
    switch (rule.type) {
        case DKM_STRCMP:
            return std::strcmp(token, rule.val) == 0;
        case DKM_STRDIG: {
            // Only one character is examined: the first, or the second after a minus sign.
            size_t p = dkm_has_char(token, '-') ? 1 : 0;
            if (token[0] == '\0' || token[p] == '\0') return true;
            return token[p] >= '0' && token[p] <= '9';
        }
        case DKM_STRXDIG:
            return token[0] == '\0' || token[1] == '\0' || token[2] == '\0' ||
                   std::isxdigit(static_cast<unsigned char>(token[2])) != 0;
        case DKM_STRSTR:
            return std::strstr(token, rule.val) != nullptr;
        case DKM_STRCHR:
            return dkm_has_char(token, rule.val[0]);
        case DKM_STRCMP_FUNC:
            return rule.fnc && rule.fnc(token) == 0;
    }
    return false;
}

// 0 when the field passes its rule, else -1 (logged at level 4). A missing
// field is rejected.
[[nodiscard]] static inline S32 token_validate(const char* token, S32 line,
                                               const dkm_tokenizer_rules_t& rule) {
    return token && dkm_rule_accepts(token, rule) ? 0 : (dkm_rule_reject(token, line), -1);
}
S32 blktrace_cmp_state_type(const char* token);
S32 blktrace_cmp_event_type(const char* token);

#endif
