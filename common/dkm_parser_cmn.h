// In-place string helpers for cutting trace text into fields.
#ifndef DKM_PARSER_CMN_H
#define DKM_PARSER_CMN_H

// Whether c is in the C locale's whitespace set: blank, tab, line feed,
// vertical tab, form feed, carriage return. Tested by hand so that the
// current locale and signed chars cannot change the set; inline because the
// field cutters call it for every character of a trace line.
inline bool dkm_is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Every function below changes a zero-terminated string in place and ignores nullptr.
void dkm_trim(char* s);      // removes every whitespace character, wherever it stands
void dkm_rtrim(char* s);     // removes trailing whitespace
void trim_bracket(char* s);  // drops the first character, then every whitespace character
void dkm_ltrim(char* s);     // removes one leading whitespace character
void trim_quote(char* s);    // drops first and last character while the text starts with '"'
void upper_case(char* s);    // POSIX-locale upper case

// The last component of a path: the text after its last '/', all of it when
// it has none, "" for nullptr. Points into path.
const char* dkm_last_component(const char* path);

#endif
