// Fuzz target: `blkparse -t` text through the Linux tokenizer (see
// line_target.h), against a map of sda, sda1, sdb and nvme0n1.
#include "line_target.h"

namespace {

const dkmfuzz::LineDevice kDevices[] = {{"sda", 8, 0}, {"sda1", 8, 1}, {"sdb", 8, 16}, {"nvme0n1", 259, 0}};
const dkmfuzz::LineTarget kTarget = {blktrace_tokenize, kDevices, sizeof kDevices / sizeof kDevices[0]};

}  // namespace

DKM_LINE_FUZZ_TARGET(kTarget)
