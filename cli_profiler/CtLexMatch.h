// Matching rules of the command scanner: each gives the length of its match
// at the scan position, 0 for none. They only look ahead; nothing is consumed.
#ifndef CT_LEX_MATCH_H
#define CT_LEX_MATCH_H

#include <cstddef>

// Command state: blanks, an optional "-", blanks, characters other than "-",
// blank and line feed, blanks. A second "-" therefore ends the word.
size_t matchCommandWord();
// Option state: an optional "-", blanks, letters, blanks. Digits end the word.
size_t matchOptionWord();
// Option state: a double quote, anything but a double quote (line feeds too),
// a double quote, blanks. An unclosed quote does not match.
size_t matchQuoted();
// Option state: digits, blanks. A sign is not part of a number.
size_t matchNumber();
// A single line feed.
size_t matchLineFeed();
// Value state: characters other than blank and line feed, then blanks; or
// blanks alone.
size_t matchValueWord();

#endif
