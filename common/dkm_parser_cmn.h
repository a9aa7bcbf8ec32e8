// In-place string helpers for cutting trace text into fields.
#ifndef DKM_PARSER_CMN_H
#define DKM_PARSER_CMN_H

// Every function changes a zero-terminated string in place and ignores nullptr.
void dkm_trim(char* s);      // removes every whitespace character, wherever it stands
void dkm_rtrim(char* s);     // removes trailing whitespace
void trim_bracket(char* s);  // drops the first character, then every whitespace character
void dkm_ltrim(char* s);     // removes one leading whitespace character
void trim_quote(char* s);    // drops first and last character while the text starts with '"'
void upper_case(char* s);    // POSIX-locale upper case

#endif
