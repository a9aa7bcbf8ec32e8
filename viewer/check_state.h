// State shared by the two halves of the profile check: the fixed regions
// (header and VD lines) and the appended ones (record and latency lines).
#ifndef VIEWER_CHECK_STATE_H
#define VIEWER_CHECK_STATE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dkm_profile_layout.h"
#include "profile_check.h"
#include "profile_lines.h"

namespace inspect {

// Totals of one device recomputed from its record lines, the way the writer
// accumulates them (megabytes as single-precision running sums).
struct device_sums {
    uint64_t events = 0;
    uint64_t min_lba = 0;
    uint64_t max_lba = 0;
    uint64_t reads = 0;
    uint64_t writes = 0;
    uint64_t read_count[DKM_SIZE_CLASSES] = {};
    uint64_t write_count[DKM_SIZE_CLASSES] = {};
    float read_mb[DKM_SIZE_CLASSES] = {};
    float write_mb[DKM_SIZE_CLASSES] = {};
    uint64_t read_align[DKM_ALIGN_CLASSES] = {};
    uint64_t write_align[DKM_ALIGN_CLASSES] = {};
    void add(const record_line& r);
};

// A VD line as found in the file, with its offset; `parsed` false when its
// fields could not be read (no totals are compared then).
struct vd_found {
    uint64_t offset = 0;
    bool parsed = false;
    vd_line line;
};

struct check_context {
    FILE* file = nullptr;
    uint64_t size = 0;
    check_result* result = nullptr;
    header_line header;  // its fields point into the header region's bytes
    std::string head;
    int64_t devices = 0;
    uint64_t record_offset = 0;  // where the layout puts the first record line
    std::string vd_region;       // the VD region's bytes; the VD fields point into them
    std::vector<vd_found> vds;

    // Not const although it could be: reporting a defect changes the check's outcome.
    // NOLINTNEXTLINE(readability-make-member-function-const)
    void defect(uint64_t offset, std::string where, std::string expected, std::string found) {
        result->defects.add(offset, std::move(where), std::move(expected), std::move(found));
    }
    void truncated(uint64_t offset, const std::string& expected) {
        result->truncated = true;
        defect(offset, "end of file (truncated profile)", expected, "the end of the file");
    }
    // A header field compared with the value the layout or the records give.
    void header_value(hf id, int64_t expected, const std::string& why);
};

// Header and VD regions; false when the rest of the file cannot be located.
bool check_fixed_regions(check_context* ctx);
// Record and latency lines, then every total against the records.
void check_appended_regions(check_context* ctx);

}  // namespace inspect

#endif
