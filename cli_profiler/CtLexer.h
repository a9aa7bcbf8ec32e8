// The command scanner: cuts the command text into words, classifies them and
// appends a Token for every recognised word to the scanner's token list.
#ifndef CT_LEXER_H
#define CT_LEXER_H

#include "ArrayList.h"

// Start states: which matching rules apply.
enum { SCAN_COMMAND = 0, SCAN_OPTION = 1, SCAN_VALUE = 2 };

// The token list being filled; created by initializeLex.
extern TokenList* gLexTokenListPtr;
// Text of the last word scanned (heap copy), or none; named by the grammar's
// error message.
extern char* yylval;

// Makes buffer the input text and creates an empty token list (capacity 4).
TokenList* initializeLex(char* buffer);
// Token id of the next word, TOKEN_UNKNOWN for an unrecognised word, 0 at the
// end of the text (for good). Characters no rule matches are echoed to
// standard output. A match of YYLMAX characters or more ends the program.
int yylex();
// Whether a recognised word found the token list full (255 tokens) and was
// not stored since initializeLex.
bool lexTokensDropped();
// Releases the input buffers and the remembered text.
void releaseLex();

// The scanner serves one command per run: its state only moves forward.
// This puts the scanner and the grammar back to their start-up state (the
// token list is left to its owner); part of dkm_command_reset_for_test.
void resetLex();

#endif
