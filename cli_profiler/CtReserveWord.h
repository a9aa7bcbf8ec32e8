// The scanner's reserved words and its word-trimming helpers.
#ifndef CT_RESERVE_WORD_H
#define CT_RESERVE_WORD_H

#include "ksq_types.h"

// command_context of a row that applies in every context; as
// new_command_context of an option row: stay in the option state.
enum { RESERVE_WORD_ANY = 0xFFFF };

typedef struct reserve_word_list_tag {
    U16 command_context;       // context in which the row applies, or RESERVE_WORD_ANY
    const char* reserve_word;  // compared without regard to case
    U16 id;                    // token id
    U16 new_command_context;   // command word: the new context; option: start state to enter
} reserve_word_list_t;

enum { reserve_word_list_size = 16 };
extern const reserve_word_list_t reserve_word_list[reserve_word_list_size];

// Table lookup in row order: the first row that applies in command_context
// and whose word equals reserve_word. Sets *ptoken_id to the row's id
// (TOKEN_UNKNOWN when none matches) and *pnew_command_context to its new
// context (unchanged when none matches); ptoken_id_text, if given, receives
// an empty string.
void validate_reserve_word(int command_context, const char* reserve_word, int* ptoken_id,
                           char* ptoken_id_text, int* pnew_command_context);

// The word of the first row whose id is id, as the table spells it; nullptr
// when no row has it. The parser's master tokens take their words from here.
const char* reserve_word_text(U16 id);

// In-place removal of trailing / leading white space (blank, tab, line feed,
// vertical tab, form feed, carriage return); ltrim moves the rest to the front.
char* rtrim(char* str);
char* ltrim(char* str);
// command + 1 when it begins with "-", else command.
char* skip_command_option_prefix(char* command);

#endif
