// Device map: building from a /proc/partitions copy and from Windows names.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dkm_err.h"
#include "dkm_profiler_reader_priv.h"

namespace {

// Builds the shared device map through build_dev_map_linux or build_dev_map_windows, then asks
// get_dev_id which id a major and minor number got. An id is the position of the name in the
// requested list, and -1 means the pair is not mapped. The map outlives a single build, so it is
// reset around each test, and tests that build more than once reset it in between.
class DevMap : public ::testing::Test {
protected:
    void SetUp() override { dkm_conversion_reset(); }
    void TearDown() override { dkm_conversion_reset(); }
    S32 buildLinux(const std::string& text, std::vector<std::string> names) {
        // The stream reads straight from the bytes of text, so it must be closed before text goes
        // away. Mode "r" keeps the const_cast from leading to a write.
        FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        std::vector<char*> ptrs;
        ptrs.reserve(names.size());
        // The builder takes char pointers; names came by value, so they lead to writable copies
        // that live until the return.
        for (auto& n : names) ptrs.push_back(n.data());
        S32 r = build_dev_map_linux(f, ptrs.data(), static_cast<U32>(ptrs.size()));
        std::fclose(f);
        return r;
    }
    S32 buildWindows(std::vector<std::string> names) {
        std::vector<char*> ptrs;
        ptrs.reserve(names.size());
        for (auto& n : names) ptrs.push_back(n.data());
        return build_dev_map_windows(ptrs.data(), static_cast<U32>(ptrs.size()));
    }
    S32 lookup(U32 major, U32 minor) { return get_dev_id(&dkm_dev_map, major, minor); }
};

const char kPartitions[] =
    "major minor  #blocks  name\n"
    "\n"
    "   8        0  488386584 sda\n"
    "   8        1  488385536 sda1\n"
    "   8       16  976762584 sdb\n"
    " 254        0  268435456 vda\n";

TEST_F(DevMap, LinuxIdsFollowTheRequestOrder) {
    // sdb comes after sda in the text but first in the request, so it gets id 0. sda1 and vda are
    // in the text but not requested, hence -1.
    ASSERT_EQ(0, buildLinux(kPartitions, {"sdb", "sda"}));
    EXPECT_EQ(0, lookup(8, 16));
    EXPECT_EQ(1, lookup(8, 0));
    EXPECT_EQ(-1, lookup(8, 1));
    EXPECT_EQ(-1, lookup(254, 0));
}

TEST_F(DevMap, LinuxMapsPartitionsAndDevicesOfSeveralMajors) {
    // nvme0n1 is not in the text, yet the build succeeds: one device found is enough.
    ASSERT_EQ(0, buildLinux(kPartitions, {"vda", "sda1", "nvme0n1"}));
    EXPECT_EQ(0, lookup(254, 0));
    EXPECT_EQ(1, lookup(8, 1));
}

TEST_F(DevMap, LinuxFailures) {
    struct Row {
        std::string text;
        std::vector<std::string> names;
        S32 expected;
        const char* note;
    } rows[] = {
        {kPartitions, {"sdz", "nvme0n1"}, DKM_ERR_INVALID_DEV_LIST, "no listed device present"},
        {"major minor  #blocks  name\n\n   x8 0 10 sda\n",
         {"sda"},
         DKM_ERR_READ_CONVERTER_FAILED,
         "number column starting with a letter"},
        {"major minor  #blocks  name\n\n   8 0 1k0 sda\n8 zero 1 sdb\n",
         {"sda"},
         DKM_ERR_READ_CONVERTER_FAILED,
         "malformed minor on a later line"},
        {"", {"sda"}, DKM_ERR_INVALID_DEV_LIST, "empty copy"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.note);
        EXPECT_EQ(row.expected, buildLinux(row.text, row.names));
        dkm_conversion_reset();
    }
}

TEST_F(DevMap, LinuxDuplicateLineIsSkipped) {
    // Repeats 8:0 for sda with another block count; the build still returns 0 and the id stays 0.
    std::string text = std::string(kPartitions) + "   8        0  1 sda\n";
    ASSERT_EQ(0, buildLinux(text, {"sda"}));
    EXPECT_EQ(0, lookup(8, 0));
}

TEST_F(DevMap, WindowsDiskNumbersAndInvalidEntries) {
    // The number in the name becomes the major, with minor 0: disk2 is looked up as (2, 0) and has
    // id 0 as the first entry.
    ASSERT_EQ(0, buildWindows({"disk2", "Disk0"}));
    EXPECT_EQ(0, lookup(2, 0));
    EXPECT_EQ(1, lookup(0, 0));
    dkm_conversion_reset();

    // Entries that are not mapped still use up their position: DISK7 is at index 3, behind Drive1,
    // and gets id 3.
    ASSERT_EQ(0, buildWindows({"Disk", "Disk1a", "Drive1", "DISK7", "dISK3"}));
    EXPECT_EQ(0, lookup(0, 0)) << "Disk alone maps disk 0";
    EXPECT_EQ(1, lookup(1, 0)) << "Disk1a is counted invalid yet mapped as disk 1";
    EXPECT_EQ(3, lookup(7, 0));
    EXPECT_EQ(-1, lookup(3, 0)) << "dISK is not a recognised prefix";
}

TEST_F(DevMap, WindowsDuplicateStopsTheMap) {
    // The second Disk1 ends the build, so Disk2 stays unmapped although the result is 0.
    ASSERT_EQ(0, buildWindows({"Disk1", "Disk1", "Disk2"}));
    EXPECT_EQ(0, lookup(1, 0));
    EXPECT_EQ(-1, lookup(2, 0));
}

TEST_F(DevMap, WindowsAllInvalid) {
    EXPECT_EQ(DKM_ERR_INVALID_DEV_LIST, buildWindows({"sda", "Drive1"}));
}

}  // namespace
