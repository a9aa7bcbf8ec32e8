// Fuzz target: a manual conversion of binary capture files in a scratch
// folder, from one to three `<name>.blktrace.<cpu>` files to a profile. Input
// layout: up to three parts separated by the mark "%%FILE%%":
//   one part      sda.blktrace.0, device list sda
//   two parts     sda.blktrace.0 and sdb.blktrace.0, device list sda, sdb
//   three parts   the same and sda.blktrace.1
// (a fourth mark and what follows it stay in the third part). The files are
// converted as `-I <folder>` converts them. An input that begins with the
// mark "%%DUMP%%" is instead one file, cap/trace.bin, holding a whole capture
// (records of any CPU, as `blkparse -d` writes it), converted as
// `-I cap/trace.bin`, device list sda, sdb. Either way with a fixed partitions copy
// mapping sda (8,0), sda1 (8,1) and sdb (8,16). Whatever the input, a
// conversion that succeeds leaves a complete profile whose fixed regions hold
// their lines and one that fails leaves none; no temporary file outlives
// either, and the capture files stay as they were. Each input is converted
// twice, with the detailed log and without it: result and profile must be
// the same.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dkm_profiler_converter.h"
#include "dkm_profiler_reader_priv.h"
#include "dkm_profiler_writer.h"
#include "fuzz_support.h"

namespace {

const char kFileMark[] = "%%FILE%%";
const char kDumpMark[] = "%%DUMP%%";
const char kDumpFile[] = "cap/trace.bin";
const char kCopy[] = "major minor  #blocks  name\n\n   8 0 100 sda\n   8 1 50 sda1\n   8 16 100 sdb\n";
const char kCaptureFolder[] = "cap";

// The capture file each part becomes, in part order.
const char* const kFiles[] = {"cap/sda.blktrace.0", "cap/sdb.blktrace.0", "cap/sda.blktrace.1"};
static_assert(sizeof kFiles / sizeof kFiles[0] == 3, "one file per part");

std::vector<std::string> split(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; parts.size() < 2 && (at = text.find(kFileMark, start)) != std::string::npos;
         start = at + sizeof kFileMark - 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

// The names in a folder, "." and ".." aside.
std::vector<std::string> names(const char* folder) {
    std::vector<std::string> out;
    DIR* dir = opendir(folder);
    if (!dir) dkmfuzz::fail("cannot list a scratch folder");
    while (struct dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    closedir(dir);
    return out;
}

// Whether the input at hand is a dump (one file of a whole capture).
bool dumpInput = false;

S32 convert(U32 devices) {
    static char deviceNames[2][DKM_DEV_NAME_SIZE];
    std::strcpy(deviceNames[0], "sda");
    std::strcpy(deviceNames[1], "sdb");
    char* list[2] = {deviceNames[0], deviceNames[1]};
    char trace[DKM_PATH_SIZE], copy[DKM_PATH_SIZE] = "parts.txt", output[DKM_PATH_SIZE + 3] = "run";
    std::strcpy(trace, dumpInput ? kDumpFile : kCaptureFolder);
    dkm_converter_inp_t inp{};
    inp.dev_list = list;
    inp.dev_num = devices;
    inp.dev_size_list[0] = 500;
    inp.dev_size_list[1] = 250;
    inp.in_trace = trace;
    inp.proc_info = copy;
    inp.os = DKM_LINUX;
    inp.trace_name = output;
    inp.start_time = inp.end_time = 1700000000;
    std::strcpy(inp.desc_value, "fuzz");
    std::strcpy(inp.cfg_type, "san");
    return dkm_profiler_reader(&inp, DKM_PROFILER_MANUAL_MODE);
}

// One conversion from a fresh state at the given log level; the profile
// bytes (empty when it failed) in *profile. Afterwards the scratch folder
// holds the inputs and, after a success, the profile; nothing else.
S32 convertAt(const std::vector<std::string>& parts, unsigned level, std::string* profile) {
    dkmfuzz::resetProcessState();
    dkmfuzz::logToDevNull(level);
    std::srand(1);  // the profile's unique id
    const U32 devices = parts.size() == 1 && !dumpInput ? 1 : 2;
    S32 result = convert(devices);
    if (result < 0) dkmfuzz::fail("the conversion returned a negative code");
    *profile = result == 0 ? dkmfuzz::readAll("run.dt") : std::string();
    if (result == 0) dkmfuzz::checkProfile(*profile, devices);
    std::vector<std::string> left = names("."), inputs = names(kCaptureFolder);
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expected =
        result == 0 ? std::vector<std::string>{"cap", "parts.txt", "run.account", "run.dt"}
                    : std::vector<std::string>{"cap", "parts.txt"};
    if (left != expected)
        dkmfuzz::fail("a profile that is neither complete nor absent, or a file left behind");
    if (inputs.size() != parts.size()) dkmfuzz::fail("a file left behind in the capture folder, or one gone");
    for (size_t i = 0; i < parts.size(); ++i)
        if (dkmfuzz::readAll(dumpInput ? kDumpFile : kFiles[i]) != parts[i])
            dkmfuzz::fail("a capture file was changed");
    (void)unlink("run.dt");
    (void)unlink("run.account");
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dkmfuzz::silenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dkmfuzz::InScratchDir scratch;
    const size_t mark = sizeof kDumpMark - 1;
    dumpInput = size >= mark && std::memcmp(data, kDumpMark, mark) == 0;
    std::vector<std::string> parts =
        dumpInput
            ? std::vector<std::string>{std::string(reinterpret_cast<const char*>(data) + mark, size - mark)}
            : split(data, size);
    (void)mkdir(kCaptureFolder, 0700);
    for (const char* file : kFiles) (void)unlink(file);
    (void)unlink(kDumpFile);
    if (!dkmfuzz::writeBytes("parts.txt", reinterpret_cast<const uint8_t*>(kCopy), sizeof kCopy - 1))
        dkmfuzz::fail("cannot write the partitions copy");
    for (size_t i = 0; i < parts.size(); ++i)
        if (!dkmfuzz::writeBytes(dumpInput ? kDumpFile : kFiles[i],
                                 reinterpret_cast<const uint8_t*>(parts[i].data()), parts[i].size()))
            dkmfuzz::fail("cannot write the capture files");
    std::string detailed, fast;
    S32 result = convertAt(parts, 4, &detailed);
    if (convertAt(parts, 2, &fast) != result) dkmfuzz::fail("the log level changes the result");
    if (dkmfuzz::withoutClock(detailed) != dkmfuzz::withoutClock(fast))
        dkmfuzz::fail("the log level changes the profile");
    dkmfuzz::resetProcessState();
    return 0;
}
