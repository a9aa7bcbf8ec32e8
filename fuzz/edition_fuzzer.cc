// Fuzz target: the bytes of an edition file through its decoder and the
// edition match, and the same bytes as the executable's path from which the
// edition file's path is made.
#include <cstdint>
#include <cstring>

#include "CtEditionFile.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = dkmfuzz::openBytes(data, size);
    char text[CT_EDITION_TEXT_SIZE];
    std::memset(text, 0x55, sizeof text);  // no terminator but the decoder's own
    ctDecodeEdition(file, text);
    std::fclose(file);
    if (std::strlen(text) > CT_EDITION_MAX_DECODED) dkmfuzz::fail("decoded more than the decoder may");
    int edition = ctMatchEdition(text);
    if (edition < 0 || edition > 4) dkmfuzz::fail("an edition outside 0 to 4");

    char path[CT_EDITION_PATH_SIZE];
    if (ctEditionPath(reinterpret_cast<const char*>(data), size, path, sizeof path) == 0 &&
        strnlen(path, sizeof path) == sizeof path)
        dkmfuzz::fail("an edition file path without its terminator");
    return 0;
}
