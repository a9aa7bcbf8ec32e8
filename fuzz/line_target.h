// The part the two line targets share: trace text fed line by line (at most
// 499 characters per read, as the line loop reads) through one tokenizer
// against a fixed device map, with the diagnostic log at its most detailed
// level. Every record built must name a mapped device and fit a record line;
// the latency table must stay within its bounds.
#ifndef DKM_FUZZ_LINE_TARGET_H
#define DKM_FUZZ_LINE_TARGET_H

#include <cstddef>
#include <cstdint>

#include "dkm_profiler_reader_priv.h"

namespace dkmfuzz {

struct LineDevice {
    const char* name;  // as the request would carry it
    U32 major;         // Linux major, or Windows disk number
    U32 minor;         // 0 for Windows
};

struct LineTarget {
    dkm_tokenizer_t tokenize;
    const LineDevice* devices;  // device id = position
    size_t count;
};

// Working state allocated, device map built, log at level 4 into /dev/null.
void setUpLineTarget(const LineTarget& target);
// Feeds every line of the input to the target's tokenizer.
void runLines(const LineTarget& target, const uint8_t* data, size_t size);

}  // namespace dkmfuzz

// The libFuzzer entry points of a line target: set-up once, then every input
// fed line by line. A target file holds its device table and this one line.
#define DKM_LINE_FUZZ_TARGET(target)                                          \
    extern "C" int LLVMFuzzerInitialize(int*, char***) {                      \
        dkmfuzz::setUpLineTarget(target);                                     \
        return 0;                                                             \
    }                                                                         \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
        dkmfuzz::runLines(target, data, size);                                \
        return 0;                                                             \
    }

#endif
