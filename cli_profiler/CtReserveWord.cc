// The reserved-word table of the command scanner, its lookup and the
// trimming helpers the scanner's actions use.
#include "CtReserveWord.h"

#include <strings.h>

#include <cstring>

#include "CtLexer.h"
#include "CtTokenIds.h"
#include "dkm_parser_cmn.h"

// Command words (context 0) only start a command; option words apply anywhere.
// Options whose new context is SCAN_VALUE take a free-form value: the
// scanner reads the next word in its value state.
// command_context, reserve_word, id, new_command_context
const reserve_word_list_t reserve_word_list[reserve_word_list_size] = {
    {0, "a", TOKEN_TEST1, 0xFF01},
    {0, "C", TOKEN_CONVERT, 0xFF02},
    {0, "H", TOKEN_HELP, 0xFF03},
    {RESERVE_WORD_ANY, "D", TOKEN_DRIVE, SCAN_VALUE},
    {RESERVE_WORD_ANY, "T", TOKEN_TRACE, SCAN_VALUE},
    {RESERVE_WORD_ANY, "P", TOKEN_PARTITION, SCAN_VALUE},
    {RESERVE_WORD_ANY, "I", TOKEN_INPUT_TRACE, SCAN_VALUE},
    {RESERVE_WORD_ANY, "O", TOKEN_PROFILER_OUTPUT, SCAN_VALUE},
    {RESERVE_WORD_ANY, "DATE", TOKEN_DATE, SCAN_VALUE},
    {RESERVE_WORD_ANY, "TIME", TOKEN_TIME, SCAN_VALUE},
    {RESERVE_WORD_ANY, "LOG", TOKEN_LOG, RESERVE_WORD_ANY},
    {RESERVE_WORD_ANY, "CPU", TOKEN_CPU, RESERVE_WORD_ANY},
    {RESERVE_WORD_ANY, "CFG", TOKEN_CFG, SCAN_VALUE},
    {RESERVE_WORD_ANY, "SZ", TOKEN_DRIVE_SIZE, SCAN_VALUE},
    {RESERVE_WORD_ANY, "W", TOKEN_DURATION, RESERVE_WORD_ANY},
    {RESERVE_WORD_ANY, "S", TOKEN_START_TIME, RESERVE_WORD_ANY},
};
static_assert(sizeof reserve_word_list / sizeof reserve_word_list[0] == 16, "16 reserved words");

void validate_reserve_word(int command_context, const char* reserve_word, int* ptoken_id,
                           char* ptoken_id_text, int* pnew_command_context) {
    *ptoken_id = TOKEN_UNKNOWN;
    if (ptoken_id_text) ptoken_id_text[0] = '\0';
    for (const reserve_word_list_t& row : reserve_word_list) {
        bool applies = row.command_context == command_context || row.command_context == RESERVE_WORD_ANY;
        if (applies && strcasecmp(row.reserve_word, reserve_word) == 0) {
            *ptoken_id = row.id;
            *pnew_command_context = row.new_command_context;
            return;
        }
    }
}

const char* reserve_word_text(U16 id) {
    for (const reserve_word_list_t& row : reserve_word_list)
        if (row.id == id) return row.reserve_word;
    return nullptr;
}

char* rtrim(char* str) {
    dkm_rtrim(str);
    return str;
}

char* ltrim(char* str) {
    size_t skip = 0;
    while (str[skip] != '\0' && dkm_is_space(str[skip])) ++skip;
    if (skip > 0) std::memmove(str, str + skip, std::strlen(str + skip) + 1);
    return str;
}

char* skip_command_option_prefix(char* command) {
    return command[0] == '-' ? command + 1 : command;
}
