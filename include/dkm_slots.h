// Arrays of owned records (batch slots, latency buckets, VD records): their
// release in one place.
#ifndef DKM_SLOTS_H
#define DKM_SLOTS_H

#include <cstddef>

// Hands every slot of slots[0..count), empty ones (nullptr) included, to
// `release` and empties it, so that a second release finds nothing left.
template <typename T, typename Release>
inline void dkm_release_slots(T** slots, size_t count, Release release) {
    for (size_t i = 0; i < count; ++i) {
        release(slots[i]);
        slots[i] = nullptr;
    }
}

#endif
