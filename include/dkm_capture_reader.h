// The capture-file reader: converts the binary files a block-trace capture
// leaves (`<device>.blktrace.<cpu>`, one per traced device and CPU) without
// `blkparse`. Every event reaches the same handling as the line of
// `blkparse -t` text that describes it, so a profile made from a complete set
// of files is the profile made from that text. Where blkparse reads less or
// nothing (a file missing among the CPUs' numbers, a device without files, a
// file renamed, a whole capture in one file), every record present is read.
#ifndef DKM_CAPTURE_READER_H
#define DKM_CAPTURE_READER_H

#include <cstddef>

#include "ksq_types.h"

// What a conversion of capture files reads.
typedef struct dkm_capture_input {
    const char* folder;  // the folder that holds the files
    // Null: the listed devices' files `<name>.blktrace.<cpu>`. Else the files
    // `<family>.blktrace.<cpu>` of a capture named after no listed device (a
    // file renamed), whose records name their devices.
    const char* family;
    // Non-null: this one file holding a whole capture in time order (records
    // of any CPU and device, as `blkparse -d` writes it); folder and family
    // are not used.
    const char* dump;
} dkm_capture_input_t;

// Whether the file at `path` begins with a capture record's magic (in either
// byte order).
bool dkm_capture_file(const char* path);

// Whether a file name (without its folder) is that of a capture file,
// "<family>.blktrace.<cpu>": the length of its family and its CPU.
bool dkm_capture_file_name(const char* name, size_t* family_length, U32* cpu);

// Converts the capture of `in` for the devices `names[0..devices)`, its files
// merged in time order, into record batches for the writer, as
// build_record_list does for text; `threaded`: a writing thread may write the
// batches. 0, 2 (no memory), 8 (no record: also when no listed device has a
// capture file) or 15 (a batch was not written).
[[nodiscard]] S32 build_record_list_capture(const dkm_capture_input_t& in, char* const* names, U32 devices,
                                            bool threaded);

// Total size in bytes of the files that conversion reads (the progress
// display's end).
long long dkm_capture_bytes(const dkm_capture_input_t& in, char* const* names, U32 devices);

#endif
