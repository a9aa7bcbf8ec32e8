// Builds the device map from Windows device names of the form Disk<n>: the
// disk number n is the key of the xperf lines (minor number 0).
#include <cctype>
#include <cstring>

#include "dkm_conversion_log.h"
#include "dkm_dev_map.h"
#include "dkm_err.h"

#define DKM_DISK_PREFIX_LEN 4

static bool has_disk_prefix(const char* name) {
    return std::strncmp(name, "Disk", DKM_DISK_PREFIX_LEN) == 0 ||
           std::strncmp(name, "disk", DKM_DISK_PREFIX_LEN) == 0 ||
           std::strncmp(name, "DISK", DKM_DISK_PREFIX_LEN) == 0;
}

static bool only_digits(const char* text) {
    for (; *text; ++text)
        if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    return true;
}

// The number formed by the leading decimal digits (0 when there are none), in 16 bits.
static U32 leading_number(const char* text) {
    U32 n = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text)
        n = (n * 10 + static_cast<U32>(*text - '0')) & 0xFFFF;
    return n;
}

S32 build_dev_map_windows(char** dev_list, U32 num_devs) {
    U32 invalid = 0;
    for (U32 i = 0; i < num_devs; ++i) {
        const char* name = dev_list[i];
        if (!has_disk_prefix(name)) {
            DKM_TRACE(KSQ_LOG_FAILURE, "Device Entry %d Invalid\n", static_cast<int>(i + 1));
            ++invalid;
            continue;
        }
        const char* number = name + DKM_DISK_PREFIX_LEN;
        if (!only_digits(number)) {
            // Counted invalid, yet still mapped by its leading digits (Disk1a -> disk 1).
            DKM_TRACE(KSQ_LOG_FAILURE, "Device Entry %d  Digits Expected after Disk\n",
                      static_cast<int>(i + 1));
            ++invalid;
        }
        U32 major = leading_number(number);
        DKM_TRACE(KSQ_LOG_DETAIL, "major %d minor %d dev %d\n", static_cast<int>(major), 0,
                  static_cast<int>(i));
        S32 result = dkm_map_device(major, 0, i);
        if (result == DKM_ERR_DUPLICATE_ENTRY) break;  // a disk named twice ends the map here
        if (result != 0) return DKM_ERR_INVALID_DEV_LIST;
    }
    if (invalid >= num_devs) {
        DKM_TRACE(KSQ_LOG_FAILURE, "All devices invalid\n");
        return DKM_ERR_INVALID_DEV_LIST;
    }
    if (invalid > 0) DKM_TRACE(KSQ_LOG_PROGRESS, "One or more devices in the list is invalid\n");
    return 0;
}
