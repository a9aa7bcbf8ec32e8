// Look-ahead buffer of the command scanner over the command text.
#include "CtLexInput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

char* parser_input_buffer = nullptr;
char* parser_input_buffer_curr_pos = nullptr;

// Characters read from the text but not yet scanned: buffer[pos, len).
static char* gLookAhead = nullptr;
static size_t gLookAheadCap = 0;
static size_t gLookAheadLen = 0;
static size_t gLookAheadPos = 0;
static bool gInputEnded = false;

int parser_input(char* buffer, int maxsize) {
    if (!parser_input_buffer_curr_pos || maxsize <= 0) return 0;
    size_t n = strnlen(parser_input_buffer_curr_pos, static_cast<size_t>(maxsize));
    std::memcpy(buffer, parser_input_buffer_curr_pos, n);
    parser_input_buffer_curr_pos += n;
    return static_cast<int>(n);
}

void lexFatal(const char* message) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", message);
    std::exit(2);
}

void lexInputRelease() {
    delete[] gLookAhead;
    gLookAhead = nullptr;
    gLookAheadCap = gLookAheadLen = gLookAheadPos = 0;
    gInputEnded = false;
}

void lexInputStart(char* buffer) {
    lexInputRelease();
    parser_input_buffer = buffer;
    parser_input_buffer_curr_pos = buffer;
}

// Drops the scanned characters, makes room for one more chunk and reads it.
static void refill() {
    gLookAheadLen -= gLookAheadPos;
    if (gLookAheadPos > 0) std::memmove(gLookAhead, gLookAhead + gLookAheadPos, gLookAheadLen);
    gLookAheadPos = 0;
    if (gLookAheadCap - gLookAheadLen < YYLMAX) {
        size_t cap = gLookAheadLen + 2 * YYLMAX;
        char* grown = new char[cap];
        if (!grown) lexFatal("out of dynamic memory in the command scanner");
        if (gLookAheadLen > 0) std::memcpy(grown, gLookAhead, gLookAheadLen);
        delete[] gLookAhead;
        gLookAhead = grown;
        gLookAheadCap = cap;
    }
    int n = parser_input(gLookAhead + gLookAheadLen, YYLMAX);
    if (n == 0) gInputEnded = true;
    gLookAheadLen += static_cast<size_t>(n);
}

int lexInputPeek(size_t offset) {
    while (gLookAheadPos + offset >= gLookAheadLen && !gInputEnded) refill();
    if (gLookAheadPos + offset >= gLookAheadLen) return -1;
    return static_cast<unsigned char>(gLookAhead[gLookAheadPos + offset]);
}

void lexInputTake(size_t length, char* out) {
    if (length > 0) std::memcpy(out, gLookAhead + gLookAheadPos, length);
    out[length] = '\0';
    gLookAheadPos += length;
}
