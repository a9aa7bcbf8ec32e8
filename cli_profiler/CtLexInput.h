// The command scanner's input: the command text, read in chunks through
// parser_input into a look-ahead buffer that the matching rules peek into.
#ifndef CT_LEX_INPUT_H
#define CT_LEX_INPUT_H

#include <cstddef>

// A match must be shorter than this many characters.
enum { YYLMAX = 8192 };

// The command text (not copied) and the next character to hand over.
extern char* parser_input_buffer;
extern char* parser_input_buffer_curr_pos;

// Copies up to maxsize characters from the read position into buffer and
// advances; the count copied, 0 at the end of the text.
int parser_input(char* buffer, int maxsize);

// Makes buffer the input text, read from its start, with an empty look-ahead.
void lexInputStart(char* buffer);
// The character offset places ahead of the scan position, or -1 beyond the
// end of the text. Reads more of the text as needed.
int lexInputPeek(size_t offset);
// Copies the next length characters (already peeked) into out, adds a string
// end, and moves the scan position past them.
void lexInputTake(size_t length, char* out);
// Releases the look-ahead buffer.
void lexInputRelease();

// Ends the program as the scanner's fatal stop: message and a line feed on
// standard error, exit status 2.
[[noreturn]] void lexFatal(const char* message);

#endif
