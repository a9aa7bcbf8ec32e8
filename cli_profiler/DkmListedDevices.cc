// Placing the listed devices on their disks (see DkmListedDevices.h).
#include "DkmListedDevices.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

std::string name_of(const std::string& path) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is the name.
    return path.substr(path.rfind('/') + 1);
}

// Whether `part` is a partition of the disk `disk`.
bool partition_of(const dkm_listed_device_t& part, const dkm_listed_device_t& disk) {
    // The placed flags are tested first, since the place of an unplaced device says nothing.
    return part.placed && disk.placed && part.place.partition && !disk.place.partition &&
           part.place.disk == disk.place.disk;
}

bool same_disk_partitions(const dkm_listed_device_t& a, const dkm_listed_device_t& b) {
    // Paths are not compared, so one partition listed twice also counts as two partitions of its
    // disk.
    return a.placed && b.placed && a.place.partition && b.place.partition && a.place.disk == b.place.disk;
}

}  // namespace

std::vector<dkm_listed_device_t> dkm_place_devices(const std::vector<std::string>& paths) {
    std::vector<dkm_listed_device_t> devices;
    for (const std::string& path : paths) {
        dkm_listed_device_t d{path, false, {}};
        d.placed = dkm_block_place_of(name_of(path), &d.place);
        devices.push_back(d);
    }
    return devices;
}

std::string dkm_disk_with_partition(const std::vector<dkm_listed_device_t>& devices) {
    // Both loops run over the full list, so the disk may stand before or after its partition. A
    // device never matches itself, as it cannot be both partition and whole disk.
    for (const dkm_listed_device_t& disk : devices)
        for (const dkm_listed_device_t& part : devices)
            if (partition_of(part, disk))
                return "Cannot profile " + disk.path + " together with its partition " + part.path +
                       ": list the disk or its partitions, not both";
    return "";
}

std::string dkm_blktrace_conflict(const std::vector<dkm_listed_device_t>& devices) {
    for (size_t i = 0; i < devices.size(); ++i) {
        std::string names;
        // Starting after i names each pair once: for sda1, sdb1, sda2 the message holds "sda1,
        // sda2".
        for (size_t j = i + 1; j < devices.size(); ++j)
            if (same_disk_partitions(devices[i], devices[j])) names += ", " + name_of(devices[j].path);
        if (!names.empty())
            return "blktrace cannot trace two partitions of one disk (" + name_of(devices[i].path) + names +
                   ")";
    }
    return "";
}

void dkm_fill_lba_base(const std::vector<dkm_listed_device_t>& devices, U64* base) {
    // The caller's array needs room for one entry per device. Entry i belongs to device i, and an
    // unplaced device gets 0.
    for (size_t i = 0; i < devices.size(); ++i)
        base[i] = devices[i].placed && devices[i].place.partition ? devices[i].place.start : 0;
}

std::string dkm_no_block_device(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to a block device is accepted.
    if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
    return S_ISBLK(st.st_mode) ? "" : "not a block device";
}
