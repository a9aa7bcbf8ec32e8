// The lookup in the command scanner's reserved-word table and the trimming
// helpers the scanner's actions use.
#include "CtReserveWord.h"

#include <strings.h>

#include <cstring>

#include "dkm_parser_cmn.h"

// The first applicable row wins, so table order matters. Without a match *pnew_command_context
// keeps the caller's value, which reservedWord presets to the current context.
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

// Trims in place and returns the same pointer, so calls can be nested as in ltrim(rtrim(word)).
char* rtrim(char* str) {
    dkm_rtrim(str);
    return str;
}

char* ltrim(char* str) {
    size_t skip = 0;
    while (str[skip] != '\0' && dkm_is_space(str[skip])) ++skip;
    // The ranges overlap, hence memmove; the extra byte carries the string end.
    if (skip > 0) std::memmove(str, str + skip, std::strlen(str + skip) + 1);
    return str;
}

// Removes one "-" at most, so "--x" gives "-x"; the result points into command and is not a copy.
char* skip_command_option_prefix(char* command) {
    return command[0] == '-' ? command + 1 : command;
}
