// One record line of the profile file, formatted without printf.
#ifndef DKM_RECORD_LINE_H
#define DKM_RECORD_LINE_H

#include <cstddef>

#include "dkm_profiler_converter.h"

#define DKM_RECORD_NAME_MAX 31     // device and process names are cut to 31 characters
#define DKM_RECORD_LINE_BYTES 209  // the longest line (208 bytes) and its terminator

// Writes the record line (line feed and terminator included) at `at`, which
// must have room for DKM_RECORD_LINE_BYTES; returns its length without the
// terminator. Same bytes as the printf format of the record line.
size_t dkm_format_record_line(char* at, const dkm_io_record_t* rec, const char* dev_name);

#endif
