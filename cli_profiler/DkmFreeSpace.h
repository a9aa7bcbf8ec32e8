// The reserve of free space an automatic run keeps on the file system of
// its profile: a capture never fills the host's disk. Before the capture the
// run refuses to start below the reserve; while it captures and converts it
// looks at the free space ten times a second, and when the free space (less
// what the capture files still to be converted will add to the profile, and
// less a second's growth at the current pace) reaches the reserve, the
// capture ends as Ctrl+C would end it and the profile of what was captured
// is completed.
//
// The reserve: the smaller of 5 % of the file system and 1 GiB, or
// ZELVO_MIN_FREE_MB MiB where that is set (0: none kept, nothing watched).
#ifndef DKM_FREE_SPACE_H
#define DKM_FREE_SPACE_H

#include <string>

#include "ksq_types.h"

#define DKM_MIN_FREE_ENV "ZELVO_MIN_FREE_MB"

typedef struct dkm_free_space {
    std::string folder;  // the profile's folder
    U64 reserve = 0;     // bytes kept free
    U64 free = 0;        // bytes free when last looked at
    U64 looked_ns = 0;   // then
    U64 per_second = 0;  // how fast the free space fell between the last two looks
    U64 next_look_ns = 0;
    bool reached = false;  // the reserve was reached: the capture ends
} dkm_free_space_t;

// Looks at the file system of the profile `profile` (the -O name) and sets
// the reserve. False when it cannot be looked at (*why says so).
[[nodiscard]] bool dkm_free_space_start(const std::string& profile, dkm_free_space_t* s, std::string* why);
// Whether the reserve is reached now, or, while the capture is `growing`,
// would be within a second at the pace the free space falls; the capture
// files' `pending` bytes (still to be converted) count at half their size,
// which is more than the profile they make. Looks at most ten times a
// second; once reached, stays so.
bool dkm_free_space_reached(dkm_free_space_t* s, U64 pending = 0, bool growing = true);
// MiB, rounded down, for messages.
U64 dkm_mib(U64 bytes);

// The line that opens a capture: the free space and the reserve kept.
std::string dkm_free_space_line(const dkm_free_space_t& s);
// The line refusing a capture below the reserve.
std::string dkm_free_space_refusal(const dkm_free_space_t& s);
// The warning that the reserve was reached and what ends (`what`: "the
// capture", "the conversion"), at the time now.
void dkm_free_space_warn(const dkm_free_space_t& s, const char* what);

// Watches `s` after each batch of records the conversion writes (nullptr:
// stops watching): when the reserve is reached, the warning, and the
// conversion ends as Ctrl+C would end it, keeping what it converted.
void dkm_free_space_watch_conversion(dkm_free_space_t* s);

#endif
