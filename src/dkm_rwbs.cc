// The profiled request types (see dkm_rwbs.h).
#include "dkm_rwbs.h"

#include <cstring>

const char* const dkm_profiled_rwbs[DKM_PROFILED_RWBS_COUNT] = {"R", "RS", "RB", "W", "WS", "WB"};

bool dkm_rwbs_profiled(const char* text, size_t n) {
    for (const char* accepted : dkm_profiled_rwbs)
        if (std::strlen(accepted) == n && std::memcmp(text, accepted, n) == 0) return true;
    return false;
}
