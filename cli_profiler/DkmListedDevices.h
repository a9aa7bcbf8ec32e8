// The devices an automatic run lists, placed on their disks through sysfs
// before any capture: whether the list can be profiled at all, whether
// blktrace can capture it, and where each partition's LBAs count from.
#ifndef DKM_LISTED_DEVICES_H
#define DKM_LISTED_DEVICES_H

#include <string>
#include <vector>

#include "DkmTracefs.h"
#include "ksq_types.h"

typedef struct dkm_listed_device {
    std::string path;  // as listed: "/dev/sda1"
    bool placed;       // sysfs describes it; an unplaced device takes part in no check below
    dkm_block_place_t place;
} dkm_listed_device_t;

// The devices at `paths`, in list order.
std::vector<dkm_listed_device_t> dkm_place_devices(const std::vector<std::string>& paths);

// The message refusing a disk listed together with one of its partitions
// (the first such pair in list order), or "" when the list has none: every
// event of the partition is one of the disk too, and an event goes to one
// listed device only.
std::string dkm_disk_with_partition(const std::vector<dkm_listed_device_t>& devices);

// Why blktrace cannot capture the list, or "": it refuses to trace a second
// partition of a disk it already traces ("Device or resource busy"). Names
// the listed partitions of the first disk that has two.
std::string dkm_blktrace_conflict(const std::vector<dkm_listed_device_t>& devices);

// Why the listed `path` is no block device, in the system's words where it
// has them ("No such file or directory", "not a block device"), or "" when it is one.
std::string dkm_no_block_device(const std::string& path);

// Per listed device, the sector its records' LBAs count from: a partition's
// first sector on its disk, else 0.
void dkm_fill_lba_base(const std::vector<dkm_listed_device_t>& devices, U64* base);

#endif
