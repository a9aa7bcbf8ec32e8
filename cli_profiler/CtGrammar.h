// The command grammar: checks the scanner's tokens against the productions
// of the profiler's command line and reports a malformed line.
#ifndef CT_GRAMMAR_H
#define CT_GRAMMAR_H

#include "ArrayList.h"

// Tokenises and checks one command text; the token list (owned by the caller
// from then on) when the command is well formed, otherwise none after the two
// error lines. The scanner serves one call per run.
[[nodiscard]] TokenList* tokenizer(char* buffer);
// 0 when the command is accepted, 1 after a syntax error, -1 when the first
// word cannot start a command.
[[nodiscard]] int yyparse();
// Prints the two error lines naming the last word scanned; the argument is not used.
void yyerror(const char* errorString);

#endif
