// Local-time text "H:M:S D/M/YYYY" used as the diagnostic log's line prefix.
#include "ksq_time.h"

#include <cstdio>

void ksq_time_to_str(char* str, time_t time, size_t str_size) {
    if (str == nullptr || str_size == 0) return;
    struct tm local {};
    if (localtime_r(&time, &local) == nullptr) {
        str[0] = '\0';
        return;
    }
    // No leading zeros, day before month, full year: 9:5:3 4/3/2013.
    (void)snprintf(str, str_size, "%d:%d:%d %d/%d/%ld", local.tm_hour, local.tm_min, local.tm_sec,
                   local.tm_mday, local.tm_mon + 1, static_cast<long>(local.tm_year) + 1900L);
}
