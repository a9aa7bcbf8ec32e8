// Device map: translates the device numbers of trace lines (Linux major and
// minor, Windows disk number) into device ids, the positions of the devices
// in the conversion request's list.
#include "dkm_dev_map.h"

#include <cstdlib>

#include "dkm_conversion_log.h"
#include "dkm_err.h"
#include "dkm_trace_account.h"

// A binary search tree keyed by major number, in which the first node of each major is also the
// root of a second tree keyed by minor number. Insertion and lookup both settle the major first,
// then follow the minor links from that node. dkm_map_device allocates the nodes, the map owns
// them once linked, and free_dev_map releases them. The trees are not rebalanced, so their shape
// follows the order of insertion.
dkm_prof_dev_map_t* dkm_dev_map = nullptr;

S32 dev_map_min_insert(dkm_prof_dev_map_t** tree, dkm_prof_dev_map_t* node) {
    while (*tree) {
        dkm_prof_dev_map_t* cur = *tree;
        if (node->minor_number == cur->minor_number) {
            DKM_TRACE(KSQ_LOG_FAILURE, "Duplicate entry  major %d, minor %d\n", node->major_number,
                      node->minor_number);
            return DKM_ERR_DUPLICATE_ENTRY;
        }
        tree = node->minor_number > cur->minor_number ? &cur->minor_rt : &cur->minor_lt;
    }
    *tree = node;
    return 0;
}

// With 8,0 mapped, 8,1 becomes its minor_rt child; a second 8,0 is refused as a duplicate and the
// first mapping stays.
S32 dev_map_maj_insert(dkm_prof_dev_map_t** tree, dkm_prof_dev_map_t* node) {
    while (*tree) {
        dkm_prof_dev_map_t* cur = *tree;
        if (node->major_number == cur->major_number) return dev_map_min_insert(tree, node);
        tree = node->major_number > cur->major_number ? &cur->major_rt : &cur->major_lt;
    }
    *tree = node;
    return 0;
}

S32 add_dev_map(dkm_prof_dev_map_t* node) {
    node->major_rt = node->major_lt = node->minor_rt = node->minor_lt = nullptr;
    return dev_map_maj_insert(&dkm_dev_map, node);
}

// Unlike get_dev_id, a miss here is neither logged nor counted.
S32 dkm_dev_map_find(U32 major_id, U32 minor_id) {
    dkm_prof_dev_map_t* cur = dkm_dev_map;
    while (cur && major_id != cur->major_number)
        cur = major_id > cur->major_number ? cur->major_rt : cur->major_lt;
    // An unknown major leaves cur null, which skips this walk and yields -1.
    while (cur && minor_id != cur->minor_number)
        cur = minor_id > cur->minor_number ? cur->minor_rt : cur->minor_lt;
    return cur ? static_cast<S32>(cur->dev_id) : -1;
}

bool dkm_dev_map_note_missing(U32 major_id, U32 minor_id) {
    // A trace of many devices converted for a few of them would otherwise log
    // one line per trace line of every other device.
    bool first = dkm_account_unmapped(major_id, minor_id);
    if (first) DKM_TRACE(KSQ_LOG_FAILURE, "Empty search %u,%u\n", major_id, minor_id);
    return first;
}

S32 get_dev_id(dkm_prof_dev_map_t** tree, U32 major_id, U32 minor_id) {
    dkm_prof_dev_map_t* cur = *tree;
    while (cur && major_id != cur->major_number)
        cur = major_id > cur->major_number ? cur->major_rt : cur->major_lt;
    while (cur && minor_id != cur->minor_number)
        cur = minor_id > cur->minor_number ? cur->minor_rt : cur->minor_lt;
    if (!cur) {
        (void)dkm_dev_map_note_missing(major_id, minor_id);
        return -1;
    }
    DKM_TRACE(KSQ_LOG_DETAIL, "Found the match\n");
    return static_cast<S32>(cur->dev_id);
}

// Children go first because their links are read from the node being freed. The caller must clear
// its own root pointer, as dkm_conversion_reset does.
void free_dev_map(dkm_prof_dev_map_t* root) {
    if (!root) return;
    free_dev_map(root->major_lt);
    free_dev_map(root->major_rt);
    free_dev_map(root->minor_lt);
    free_dev_map(root->minor_rt);
    std::free(root);
}

S32 dkm_map_device(U32 major, U32 minor, U32 dev_id) {
    dkm_prof_dev_map_t* node = static_cast<dkm_prof_dev_map_t*>(std::calloc(1, sizeof *node));
    if (!node) return DKM_ERR_INSUFFICIENT_MEMORY;
    // Only 16 bits are kept: 65544 would be stored as 8.
    node->major_number = static_cast<U16>(major);
    node->minor_number = static_cast<U16>(minor);
    node->dev_id = dev_id;
    S32 result = add_dev_map(node);
    // A refused node was never linked, so nothing else would free it.
    if (result != 0) std::free(node);
    return result;
}
