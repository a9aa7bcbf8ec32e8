// The profiled request types (see dkm_rwbs.h).
#include "dkm_rwbs.h"

#include <algorithm>
#include <cstring>
#include <iterator>

// Accepts a request type only when it equals one of these entries in full, case included.
const char* const dkm_profiled_rwbs[DKM_PROFILED_RWBS_COUNT] = {"R", "RS", "RB", "W", "WS", "WB"};

bool dkm_rwbs_profiled(const char* text, size_t n) {
    return std::any_of(std::begin(dkm_profiled_rwbs), std::end(dkm_profiled_rwbs), [&](const char* accepted) {
        // Comparing lengths first means text needs no terminator, and "RA" cannot pass as "R".
        return std::strlen(accepted) == n && std::memcmp(text, accepted, n) == 0;
    });
}
