// Field checks for trace lines: the rule tables of both trace formats, the
// validator, and the field cutter the tokenizers share.
#include <cctype>
#include <cstring>

#include "dkm_profiler_reader_priv.h"

// Columns: type, checker function, reference text. Row = field position.
const dkm_tokenizer_rules_t dkm_blktrace_tokenizer_rules[DKM_BLKTRACE_RULES] = {
    {DKM_STRDIG, nullptr, ""},                          // 0 major number
    {DKM_STRDIG, nullptr, ""},                          // 1 minor number
    {DKM_STRDIG, nullptr, ""},                          // 2 CPU
    {DKM_STRDIG, nullptr, ""},                          // 3 sequence number
    {DKM_STRCHR, nullptr, "."},                         // 4 time stamp, seconds
    {DKM_STRDIG, nullptr, ""},                          // 5 process id
    {DKM_STRCMP_FUNC, blktrace_cmp_state_type, ""},     // 6 action
    {DKM_STRCMP_FUNC, blktrace_cmp_event_type, ""},     // 7 RWBS
    {DKM_STRDIG, nullptr, ""},                          // 8 start sector
    {DKM_STRCHR, nullptr, "+"},                         // 9 plus sign
    {DKM_STRDIG, nullptr, ""},                          // 10 sector count
    {DKM_STRCHR, nullptr, "("},                         // 11 "(elapsed ns"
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
    // Plain and sync reads and writes only: flush, FUA, metadata, read-ahead,
    // discard and no-data requests do not describe the workload's data I/O.
    static const char* const accepted[] = {"R", "RS", "RB", "W", "WS", "WB"};
    for (const char* a : accepted)
        if (std::strcmp(token, a) == 0) return 0;
    return -1;
}

static bool rule_accepts(const char* token, const dkm_tokenizer_rules_t& rule) {
    switch (rule.type) {
    case DKM_STRCMP:
        return std::strcmp(token, rule.val) == 0;
    case DKM_STRDIG: {
        // Only one character is examined: the first, or the second after a minus sign.
        size_t p = std::strchr(token, '-') ? 1 : 0;
        if (std::strlen(token) <= p) return true;
        return std::isdigit(static_cast<unsigned char>(token[p])) != 0;
    }
    case DKM_STRXDIG:
        return std::strlen(token) <= 2 || std::isxdigit(static_cast<unsigned char>(token[2])) != 0;
    case DKM_STRSTR:
        return std::strstr(token, rule.val) != nullptr;
    case DKM_STRCHR:
        return std::strchr(token, rule.val[0]) != nullptr;
    case DKM_STRCMP_FUNC:
        return rule.fnc && rule.fnc(token) == 0;
    }
    return false;
}

S32 token_validate(const char* token, S32 line, dkm_tokenizer_rules_t rule) {
    if (token && rule_accepts(token, rule)) return 0;
    DKM_TRACE(4, "Token is not meaningful %s on line %d\n", token ? token : "(null)", line);
    return -1;
}

char* dkm_next_field(char** cursor, char delim) {
    char* p = *cursor;
    if (!p) return nullptr;
    while (*p == delim) ++p;
    if (*p == '\0') {
        *cursor = p;
        return nullptr;
    }
    char* field = p;
    while (*p && *p != delim) ++p;
    if (*p) *p++ = '\0';
    *cursor = p;
    return field;
}

void dkm_copy_item(dkm_item_t item, const char* field) {
    size_t n = std::strlen(field);
    if (n > DKM_ITEM_SIZE - 1) n = DKM_ITEM_SIZE - 1;
    std::memcpy(item, field, n);
    item[n] = '\0';
}
