// Local-time text for the diagnostic log prefix.
#ifndef KSQ_TIME_H
#define KSQ_TIME_H

#include <cstddef>
#include <ctime>

// Writes "H:M:S D/M/YYYY" (no leading zeros, local time) into str, at most
// str_size - 1 characters, always terminated. Example: 9:5:3 4/3/2013.
void ksq_time_to_str(char* str, time_t time, size_t str_size);

#endif
