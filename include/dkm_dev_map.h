// The device map: (major, minor) of a trace line to the device's position
// in the request's device list.
#ifndef DKM_DEV_MAP_H
#define DKM_DEV_MAP_H

#include <cstdio>

#include "ksq_types.h"

// Two-level search tree: major links over distinct majors; the first node of
// a major heads a minor tree of all nodes sharing that major.
typedef struct dkm_prof_dev_map {
    U16 major_number;  // Linux major; Windows disk number
    U16 minor_number;  // Linux minor; 0 for Windows
    U32 dev_id;        // position in the request's device list
    struct dkm_prof_dev_map* major_rt;
    struct dkm_prof_dev_map* major_lt;
    struct dkm_prof_dev_map* minor_rt;
    struct dkm_prof_dev_map* minor_lt;
} dkm_prof_dev_map_t;

extern dkm_prof_dev_map_t* dkm_dev_map;

S32 add_dev_map(dkm_prof_dev_map_t* node);
// Maps (major, minor) to dev_id: 0, 10 when the pair is already mapped
// (logged, nothing inserted), 2 when memory ran out.
[[nodiscard]] S32 dkm_map_device(U32 major, U32 minor, U32 dev_id);
S32 dev_map_maj_insert(dkm_prof_dev_map_t** tree, dkm_prof_dev_map_t* node);
S32 dev_map_min_insert(dkm_prof_dev_map_t** tree, dkm_prof_dev_map_t* node);
// The dev_id, or -1 (counted in the account; "Empty search" logged once per device).
S32 get_dev_id(dkm_prof_dev_map_t** tree, U32 major_id, U32 minor_id);
// Lookup in dkm_dev_map without any log line or count: the dev_id or -1.
S32 dkm_dev_map_find(U32 major_id, U32 minor_id);
// Counts a line of a device outside the map; logs "Empty search" the first
// time the device is seen, and returns whether it was the first time.
bool dkm_dev_map_note_missing(U32 major_id, U32 minor_id);
void free_dev_map(dkm_prof_dev_map_t* root);
[[nodiscard]] S32 build_dev_map_linux(FILE* proc, char** dev_list, U32 num_devs);
[[nodiscard]] S32 build_dev_map_windows(char** dev_list, U32 num_devs);

#endif
