// Fuzz target: a copy of /proc/partitions through the Linux device map
// builder, for the device names sda, sdb, mapper and nvme0n1. Whatever the
// copy says, a lookup must give a device id of the list or none.
#include <cstdint>

#include "dkm_profiler_reader_priv.h"
#include "fuzz_support.h"

namespace {

char gNames[][DKM_DEV_NAME_SIZE] = {"sda", "sdb", "mapper", "nvme0n1"};
constexpr U32 kCount = sizeof gNames / sizeof gNames[0];
char* gList[kCount] = {gNames[0], gNames[1], gNames[2], gNames[3]};

// Device numbers the copies usually hold, and the limits of the 16-bit fields.
const U32 kProbes[][2] = {{8, 0}, {8, 16}, {254, 0}, {259, 0}, {0, 0}, {65535, 65535}};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dkmfuzz::silenceStdout();
    dkmfuzz::logToDevNull(4);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* copy = dkmfuzz::openBytes(data, size);
    dkm_dev_map = nullptr;
    S32 result = build_dev_map_linux(copy, gList, kCount);
    std::fclose(copy);
    if (result < 0) dkmfuzz::fail("the map builder returned a negative code");
    for (const auto& probe : kProbes) {
        S32 id = get_dev_id(&dkm_dev_map, probe[0], probe[1]);
        if (id < -1 || id >= static_cast<S32>(kCount)) dkmfuzz::fail("a lookup gave an id outside the list");
    }
    free_dev_map(dkm_dev_map);
    dkm_dev_map = nullptr;
    return 0;
}
