// Matching rules of the command scanner over its look-ahead buffer. Blanks
// are space and tab; a line feed is never a blank.
#include "CtLexMatch.h"

#include "CtLexInput.h"

static bool isBlank(int c) {
    return c == ' ' || c == '\t';
}
static bool isLetter(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
static bool isDigit(int c) {
    return c >= '0' && c <= '9';
}
static bool isCommandChar(int c) {
    return c >= 0 && c != '-' && c != '\n' && !isBlank(c);
}
static bool isValueChar(int c) {
    return c >= 0 && c != '\n' && !isBlank(c);
}

static size_t skipBlanks(size_t i) {
    while (isBlank(lexInputPeek(i))) ++i;
    return i;
}

static size_t skipWhile(size_t i, bool (*accept)(int)) {
    while (accept(lexInputPeek(i))) ++i;
    return i;
}

// blanks, optional "-", blanks, characters other than "-", blank, line feed, blanks
size_t matchCommandWord() {
    size_t i = skipBlanks(0);
    if (lexInputPeek(i) == '-') i = skipBlanks(i + 1);
    size_t end = skipWhile(i, isCommandChar);
    return end == i ? 0 : skipBlanks(end);
}

// optional "-", blanks, letters, blanks
size_t matchOptionWord() {
    size_t i = skipBlanks(lexInputPeek(0) == '-' ? 1 : 0);
    size_t end = skipWhile(i, isLetter);
    return end == i ? 0 : skipBlanks(end);
}

// a double quote, anything but a double quote (line feeds too), a double quote, blanks
size_t matchQuoted() {
    if (lexInputPeek(0) != '"') return 0;
    size_t i = 1;
    for (int c = lexInputPeek(i); c != '"'; c = lexInputPeek(++i)) {
        if (c < 0) return 0;
    }
    return skipBlanks(i + 1);
}

// digits, blanks
size_t matchNumber() {
    size_t end = skipWhile(0, isDigit);
    return end == 0 ? 0 : skipBlanks(end);
}

size_t matchLineFeed() {
    return lexInputPeek(0) == '\n' ? 1 : 0;
}

// characters other than blank and line feed, then blanks; or blanks alone
size_t matchValueWord() {
    if (isBlank(lexInputPeek(0))) return skipBlanks(0);
    size_t end = skipWhile(0, isValueChar);
    return end == 0 ? 0 : skipBlanks(end);
}
