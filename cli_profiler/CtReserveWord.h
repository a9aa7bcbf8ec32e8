// The scanner's reserved words and its word-trimming helpers.
#ifndef CT_RESERVE_WORD_H
#define CT_RESERVE_WORD_H

#include "CtLexer.h"
#include "CtTokenIds.h"
#include "ksq_types.h"

// command_context of a row that applies in every context; as
// new_command_context of an option row: stay in the option state.
enum { RESERVE_WORD_ANY = 0xFFFF };

// The context after each command word: no row of context 0 applies in it, so
// a command word read again is not a second command.
enum {
    RESERVE_WORD_AFTER_TEST1 = 0xFF01,
    RESERVE_WORD_AFTER_CONVERT = 0xFF02,
    RESERVE_WORD_AFTER_HELP = 0xFF03,
};

typedef struct reserve_word_list_tag {
    U16 command_context;       // context in which the row applies, or RESERVE_WORD_ANY
    const char* reserve_word;  // compared without regard to case
    U16 id;                    // token id
    U16 new_command_context;   // command word: the new context; option: start state to enter
} reserve_word_list_t;

// The one list of the command's words and their token ids: the scanner
// matches them, the option parser takes its master tokens from it and keys
// its handler table by its ids (checked at compile time). Command words
// (context 0) only start a command; option words apply anywhere. Options whose
// new context is SCAN_VALUE take a free-form value: the scanner reads the next
// word in its value state.
// command_context, reserve_word, id, new_command_context
enum { reserve_word_list_size = 16 };
inline constexpr reserve_word_list_t reserve_word_list[reserve_word_list_size] = {
    {0, "a", TOKEN_TEST1, RESERVE_WORD_AFTER_TEST1},
    {0, "C", TOKEN_CONVERT, RESERVE_WORD_AFTER_CONVERT},
    {0, "H", TOKEN_HELP, RESERVE_WORD_AFTER_HELP},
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
static_assert(reserve_word_list[reserve_word_list_size - 1].reserve_word != nullptr,
              "reserve_word_list_size rows, each filled");

// Whether a row of the table carries token id `id` (for the compile-time
// checks of tables keyed by token id).
constexpr bool reserve_word_has_id(U16 id) {
    // NOLINTNEXTLINE(readability-use-anyofallof): std::any_of is not constexpr before C++20
    for (const reserve_word_list_t& row : reserve_word_list)
        if (row.id == id) return true;
    return false;
}

// Table lookup in row order: the first row that applies in command_context
// and whose word equals reserve_word. Sets *ptoken_id to the row's id
// (TOKEN_UNKNOWN when none matches) and *pnew_command_context to its new
// context (unchanged when none matches); ptoken_id_text, if given, receives
// an empty string.
void validate_reserve_word(int command_context, const char* reserve_word, int* ptoken_id,
                           char* ptoken_id_text, int* pnew_command_context);

// The word of the first row whose id is id, as the table spells it; nullptr
// when no row has it.
const char* reserve_word_text(U16 id);

// In-place removal of trailing / leading white space (blank, tab, line feed,
// vertical tab, form feed, carriage return); ltrim moves the rest to the front.
char* rtrim(char* str);
char* ltrim(char* str);
// command + 1 when it begins with "-", else command.
char* skip_command_option_prefix(char* command);

#endif
