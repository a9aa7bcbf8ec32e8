// Enumerations that travel with the conversion request.
#ifndef DKM_TYPES_H
#define DKM_TYPES_H

typedef enum {
    DKM_WINDOWS = 0,
    DKM_LINUX = 1,
} DKM_OS_TYPE_T;

typedef enum {
    DKM_PROFILER_MANUAL_MODE = 0,
    DKM_PROFILER_AUTO_MODE = 1,
} DKM_PROFILER_MODE_T;

#endif
