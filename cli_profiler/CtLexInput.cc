// Look-ahead buffer of the command scanner over the command text.
#include "CtLexInput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CtScanState.h"

char* parser_input_buffer = nullptr;
char* parser_input_buffer_curr_pos = nullptr;

// strnlen stops at the string end or at maxsize, so a text of 10000 characters read in chunks of
// 8192 gives 8192, 1808 and then 0.
int parser_input(char* buffer, int maxsize) {
    if (!parser_input_buffer_curr_pos || maxsize <= 0) return 0;
    size_t n = strnlen(parser_input_buffer_curr_pos, static_cast<size_t>(maxsize));
    std::memcpy(buffer, parser_input_buffer_curr_pos, n);
    parser_input_buffer_curr_pos += n;
    return static_cast<int>(n);
}

// Flushing first puts characters already echoed to standard output ahead of the message.
void lexFatal(const char* message) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", message);
    std::exit(2);
}

void lexInputRelease() {
    delete[] gCtScan.lookAhead;
    gCtScan.lookAhead = nullptr;
    gCtScan.lookAheadCap = gCtScan.lookAheadLen = gCtScan.lookAheadPos = 0;
    gCtScan.inputEnded = false;
}

void lexInputStart(char* buffer) {
    lexInputRelease();
    parser_input_buffer = buffer;
    parser_input_buffer_curr_pos = buffer;
}

// Drops the scanned characters, makes room for one more chunk and reads it.
static void refill() {
    CtScanState& in = gCtScan;
    // The length must shrink to the unread part first, because the move below uses it as its byte
    // count.
    in.lookAheadLen -= in.lookAheadPos;
    if (in.lookAheadPos > 0) std::memmove(in.lookAhead, in.lookAhead + in.lookAheadPos, in.lookAheadLen);
    in.lookAheadPos = 0;
    // Room for a full chunk is kept: the first call allocates 16384, the second chunk still fits,
    // and a third with nothing consumed grows the buffer to 32768.
    if (in.lookAheadCap - in.lookAheadLen < YYLMAX) {
        size_t cap = in.lookAheadLen + 2 * static_cast<size_t>(YYLMAX);
        char* grown = new char[cap];
        if (!grown) lexFatal("out of dynamic memory in the command scanner");
        if (in.lookAheadLen > 0) std::memcpy(grown, in.lookAhead, in.lookAheadLen);
        delete[] in.lookAhead;
        in.lookAhead = grown;
        in.lookAheadCap = cap;
    }
    int n = parser_input(in.lookAhead + in.lookAheadLen, YYLMAX);
    // A short chunk does not end the input; only a later read of zero characters does.
    if (n == 0) in.inputEnded = true;
    in.lookAheadLen += static_cast<size_t>(n);
}

// offset counts from the scan position, so it stays valid when refill moves the unread characters
// to the front.
int lexInputPeek(size_t offset) {
    const CtScanState& in = gCtScan;
    while (in.lookAheadPos + offset >= in.lookAheadLen && !in.inputEnded) refill();
    if (in.lookAheadPos + offset >= in.lookAheadLen) return -1;
    // The cast keeps bytes above 127 from turning negative and being taken for the -1 of the
    // text's end.
    return static_cast<unsigned char>(in.lookAhead[in.lookAheadPos + offset]);
}

// Nothing is checked here: out needs length + 1 bytes, which yylex ensures by refusing matches of
// YYLMAX or more.
void lexInputTake(size_t length, char* out) {
    if (length > 0) std::memcpy(out, gCtScan.lookAhead + gCtScan.lookAheadPos, length);
    out[length] = '\0';
    gCtScan.lookAheadPos += length;
}
