// Fuzz target: comma-separated xperf text through the xperf tokenizer (see
// line_target.h), against a map of the disks 0, 1, 2 and 7.
#include "line_target.h"

namespace {

const dkmfuzz::LineDevice kDevices[] = {{"Disk0", 0, 0}, {"Disk1", 1, 0}, {"Disk2", 2, 0}, {"Disk7", 7, 0}};
const dkmfuzz::LineTarget kTarget = {xperf_tokenize, kDevices, sizeof kDevices / sizeof kDevices[0]};

}  // namespace

DKM_LINE_FUZZ_TARGET(kTarget)
