// Build-time tool: writes an edition file "profiler.dat" holding the edition
// code and a line feed, every byte offset by the edition-file key.
#include <cstdio>
#include <cstring>

#include "CtEdition.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: edition_encode <CODE> <output file>\n");
        return 2;
    }
    FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    const char* code = argv[1];
    for (size_t i = 0; i <= std::strlen(code); ++i) {
        unsigned char plain = code[i] ? static_cast<unsigned char>(code[i]) : '\n';
        std::fputc(static_cast<unsigned char>(plain + key), out);
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
