// Working state of the command scanner and grammar that their interfaces do
// not name, in one record so that one assignment puts it back to its start.
#ifndef CT_SCAN_STATE_H
#define CT_SCAN_STATE_H

#include <cstddef>

#include "CtLexer.h"

struct CtScanState {
    // Characters read from the text but not yet scanned: lookAhead[pos, len)
    // in storage of lookAheadCap bytes (owned; none before the first read).
    char* lookAhead;
    size_t lookAheadCap;
    size_t lookAheadLen;
    size_t lookAheadPos;
    bool inputEnded;       // the text has been read to its end
    int startState;        // SCAN_COMMAND, SCAN_OPTION or SCAN_VALUE
    bool tokensDropped;    // a recognised word found the token list full
    int grammarLookAhead;  // the grammar's look-ahead token id, -1 when none
};

// The start-up values: no look-ahead storage, command state, no token read.
constexpr CtScanState kCtScanStart = {nullptr, 0, 0, 0, false, SCAN_COMMAND, false, -1};

extern CtScanState gCtScan;

#endif
