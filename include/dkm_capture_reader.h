// The capture-file reader: converts the binary files a block-trace capture
// leaves (`<device>.blktrace.<cpu>`, one per traced device and CPU) without
// `blkparse`. Every event reaches the same handling as the line of
// `blkparse -t` text that describes it, so a profile made from the files is
// the profile made from that text.
#ifndef DKM_CAPTURE_READER_H
#define DKM_CAPTURE_READER_H

#include "ksq_types.h"

// Whether the file at `path` begins with a capture record's magic (in either
// byte order).
bool dkm_capture_file(const char* path);

// Converts the capture files `<folder>/<name>.blktrace.<cpu>` of the devices
// `names[0..devices)`, merged in time order, into record batches for the
// writer, as build_record_list does for text; `threaded`: a writing thread
// may write the batches. 0, 2 (no memory), 8 (no record: also when a device
// has no file for CPU 0) or 15 (a batch was not written).
[[nodiscard]] S32 build_record_list_capture(const char* folder, char* const* names, U32 devices,
                                            bool threaded);

// Total size in bytes of the capture files of those devices (the progress
// display's end).
long long dkm_capture_bytes(const char* folder, char* const* names, U32 devices);

#endif
