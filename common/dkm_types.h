// Enumerations that travel with the conversion request.
#ifndef DKM_TYPES_H
#define DKM_TYPES_H

#include <cstdint>

// 32-bit with a fixed underlying type: a request may carry any 32-bit value
// here, and the conversion refuses the ones it does not know itself.
typedef enum : int32_t {
    DKM_WINDOWS = 0,
    DKM_LINUX = 1,
} DKM_OS_TYPE_T;

typedef enum : int32_t {
    DKM_PROFILER_MANUAL_MODE = 0,
    DKM_PROFILER_AUTO_MODE = 1,
} DKM_PROFILER_MODE_T;

#endif
