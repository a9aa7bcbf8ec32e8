// Building and releasing the conversion request of one profiler command.
#ifndef DKM_PROFILER_REQUEST_H
#define DKM_PROFILER_REQUEST_H

#include <string>

#include "dkm_profiler_converter.h"
#include "ksq_types.h"

// Bytes of the request's output-name buffer: the name as typed (at most 255
// characters, longer ones are refused) and the ".dt" the conversion appends in
// place. Not the profile header's name field (DKM_TRACE_NAME_SIZE, 128 bytes),
// which holds only the name's last component, itself at most 64 characters.
#define DKM_OUTPUT_NAME_BUF_SIZE 261
#define DKM_AUTO_NAME_MAX 26  // automatic mode keeps at most 26 characters of a name

// The request and the buffers it points to. The writer may re-point
// trace_name into its buffer and the automatic path clears in_trace, so the
// buffers are released through these owner references, never through the
// request's own fields.
struct DkmRequest {
    dkm_converter_inp_t* inp;
    char* devNames;   // dev_num buffers of 32 bytes
    char* traceName;  // DKM_OUTPUT_NAME_BUF_SIZE bytes
    char* inTrace;    // DKM_PATH_SIZE bytes, or none
    char* procInfo;   // DKM_PATH_SIZE bytes, or none
};

// The request of the running command.
extern DkmRequest gDkmRequest;

// A zero-filled request with dev_num empty names, or false when memory ran out.
[[nodiscard]] bool dkm_request_create(DkmRequest* req, U32 devNum);
void dkm_request_release(DkmRequest* req);
// Copies text into a fresh DKM_PATH_SIZE buffer, cut to 255 characters.
[[nodiscard]] char* dkm_path_copy(const std::string& text);

// The second '/'-separated component of a path, empty components not
// counting (/dev/sda -> sda, /dev/mapper/vg -> mapper); empty when none.
std::string dkm_second_component(const std::string& path);
// Whether path is "/dev/" followed by one or more ASCII letters and digits.
bool dkm_valid_capture_path(const std::string& path);
// Size text to GB as atoi reads it (leading digits; "500GB" -> 500).
int dkm_size_gb(const std::string& text);

#endif
