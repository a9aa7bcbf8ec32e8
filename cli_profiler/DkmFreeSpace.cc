// The reserve of free space (see DkmFreeSpace.h).
#include "DkmFreeSpace.h"

#include <sys/statvfs.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DkmTracefs.h"
#include "dkm_conversion_state.h"
#include "ksq_cli_exit_criteria.h"
#include "ksq_trace.h"

namespace {

constexpr U64 kMiB = 1ull << 20;
constexpr U64 kLargestDefault = 1ull << 30;  // 1 GiB
constexpr U64 kLookEveryNs = 100000000ull;   // ten times a second: statvfs is cheap
constexpr U64 kSecondNs = 1000000000ull;

// The folder a profile name lies in: what comes before its last '/'.
std::string folder_of(const std::string& profile) {
    const size_t slash = profile.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : profile.substr(0, slash);
}

bool look(dkm_free_space_t* s, U64* size) {
    struct statvfs fs;
    if (statvfs(s->folder.c_str(), &fs) != 0) return false;
    s->free = static_cast<U64>(fs.f_bavail) * fs.f_frsize;
    *size = static_cast<U64>(fs.f_blocks) * fs.f_frsize;
    return true;
}

// ZELVO_MIN_FREE_MB when it holds a number of MiB.
bool reserve_from_environment(U64* bytes) {
    const char* text = std::getenv(DKM_MIN_FREE_ENV);
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long mib = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || mib > (~0ull >> 20)) return false;
    *bytes = mib * kMiB;
    return true;
}

// The reserve the conversion keeps while it runs (dkm_free_space_watch_conversion).
dkm_free_space_t* watched = nullptr;

void watch_batch() {
    // A conversion writes what is left of a capture that has ended: only
    // the reserve itself stops it.
    if (!watched || watched->reached || !dkm_free_space_reached(watched, 0, false)) return;
    dkm_free_space_warn(*watched, "the conversion");
    ksq_set_cleanup_flag(1);
}

}  // namespace

bool dkm_free_space_start(const std::string& profile, dkm_free_space_t* s, std::string* why) {
    s->folder = folder_of(profile);
    U64 size = 0;
    if (!look(s, &size)) {
        *why = "Cannot read the free space of " + s->folder + ": " + std::strerror(errno);
        return false;
    }
    if (!reserve_from_environment(&s->reserve))
        s->reserve = size / 20 < kLargestDefault ? size / 20 : kLargestDefault;
    s->looked_ns = dkm_monotonic_ns();
    s->next_look_ns = s->looked_ns + kLookEveryNs;
    s->reached = s->reserve != 0 && s->free <= s->reserve;
    return true;
}

bool dkm_free_space_reached(dkm_free_space_t* s, U64 pending, bool growing) {
    if (s->reached) return true;
    if (s->reserve == 0) return false;  // none kept
    const U64 now = dkm_monotonic_ns();
    if (now < s->next_look_ns) return false;
    s->next_look_ns = now + kLookEveryNs;
    const U64 before = s->free, before_ns = s->looked_ns;
    U64 size = 0;
    if (!look(s, &size)) return false;  // looked at again soon
    s->looked_ns = now;
    // What the profile adds in a second at the pace since the last look:
    // the capture ends that far ahead of the reserve, for the events still
    // being converted after its end, and for the next look.
    if (before > s->free && now > before_ns)
        s->per_second = static_cast<U64>(static_cast<double>(before - s->free) * kSecondNs /
                                         static_cast<double>(now - before_ns));
    const U64 ahead = pending / 2 + (growing ? s->per_second : 0);
    s->reached = s->free <= s->reserve || s->free - s->reserve <= ahead;
    return s->reached;
}

U64 dkm_mib(U64 bytes) {
    return bytes / kMiB;
}

std::string dkm_free_space_line(const dkm_free_space_t& s) {
    return "Free space on the profile's file system (" + s.folder + "): " + std::to_string(dkm_mib(s.free)) +
           " MiB; the capture ends where " + std::to_string(dkm_mib(s.reserve)) + " MiB would be left (" +
           DKM_MIN_FREE_ENV + ")";
}

std::string dkm_free_space_refusal(const dkm_free_space_t& s) {
    return "Cannot capture: the profile's file system (" + s.folder + ") has " +
           std::to_string(dkm_mib(s.free)) + " MiB free, not more than the " +
           std::to_string(dkm_mib(s.reserve)) + " MiB kept free (" + DKM_MIN_FREE_ENV + ")";
}

void dkm_free_space_warn(const dkm_free_space_t& s, const char* what) {
    char when[32] = "?";
    const time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local)) (void)strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    std::printf(
        "\nWarning: %s ends at %s: the profile's file system (%s) has %llu MiB free, down to the %llu "
        "MiB kept free (%s); the profile holds what came before\n",
        what, when, s.folder.c_str(), static_cast<unsigned long long>(dkm_mib(s.free)),
        static_cast<unsigned long long>(dkm_mib(s.reserve)), DKM_MIN_FREE_ENV);
    std::fflush(stdout);
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_PROGRESS, "Free space reserve reached: %s ends\n", what);
}

void dkm_free_space_watch_conversion(dkm_free_space_t* s) {
    watched = s;
    dkm_batch_watch = s ? watch_batch : nullptr;
}
