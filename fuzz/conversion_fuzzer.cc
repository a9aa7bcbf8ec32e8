// Fuzz target: a whole manual conversion in a scratch folder, from trace
// bytes and a /proc/partitions copy to a profile. Input layout:
//   ["xperf\n"] trace ["\n--additional--\n" additional] ["\n--partitions--\n" copy]
// "xperf" on the first line selects an xperf trace of Disk0 and Disk2,
// otherwise it is `blkparse -t` text of sda and sdb; the additional part
// becomes the file "<trace>_0" that is converted first; without a copy a
// fixed one maps sda (8,0), sda1 (8,1) and sdb (8,16).
// Whatever the input, a conversion that succeeds leaves a complete profile
// whose fixed regions hold their lines, and one that fails leaves none; no
// temporary file outlives either. Each input is converted twice: with the
// detailed log (the field-by-field tokenizers) and without it (the in-place
// tokenizers and the block reader); result and profile must be the same.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dkm_profiler_converter.h"
#include "dkm_profiler_reader_priv.h"
#include "dkm_profiler_writer.h"
#include "fuzz_support.h"

namespace {

const char kXperfMark[] = "xperf\n";
const char kAdditionalMark[] = "\n--additional--\n";
const char kPartitionsMark[] = "\n--partitions--\n";
const char kDefaultCopy[] = "major minor  #blocks  name\n\n   8 0 100 sda\n   8 1 50 sda1\n   8 16 100 sdb\n";

struct Parts {
    bool xperf = false;
    std::string trace, additional, copy = kDefaultCopy;
    bool hasAdditional = false;
};

// Cuts text at the last occurrence of mark: the part behind it goes to *tail.
bool cutAtLast(std::string* text, const char* mark, std::string* tail) {
    size_t at = text->rfind(mark);
    if (at == std::string::npos) return false;
    *tail = text->substr(at + std::strlen(mark));
    text->resize(at + 1);  // the mark's first line feed ends the part before it
    return true;
}

Parts split(const uint8_t* data, size_t size) {
    Parts p;
    std::string text(reinterpret_cast<const char*>(data), size);
    if (text.compare(0, sizeof kXperfMark - 1, kXperfMark) == 0) {
        p.xperf = true;
        text.erase(0, sizeof kXperfMark - 1);
    }
    (void)cutAtLast(&text, kPartitionsMark, &p.copy);
    p.hasAdditional = cutAtLast(&text, kAdditionalMark, &p.additional);
    p.trace = text;
    return p;
}

// Names in the scratch folder that begin with "run.dt".
int profileFiles() {
    int n = 0;
    DIR* dir = opendir(".");
    if (!dir) dkmfuzz::fail("cannot list the scratch folder");
    while (struct dirent* e = readdir(dir)) n += std::strncmp(e->d_name, "run.dt", 6) == 0;
    closedir(dir);
    return n;
}

S32 convert(const Parts& p) {
    static char names[2][DKM_DEV_NAME_SIZE];
    std::strcpy(names[0], p.xperf ? "Disk0" : "sda");
    std::strcpy(names[1], p.xperf ? "Disk2" : "sdb");
    char* list[2] = {names[0], names[1]};
    char trace[DKM_PATH_SIZE] = "trace.txt", copy[DKM_PATH_SIZE] = "parts.txt",
         output[DKM_PATH_SIZE + 3] = "run";
    dkm_converter_inp_t inp{};
    inp.dev_list = list;
    inp.dev_num = 2;
    inp.dev_size_list[0] = 500;
    inp.dev_size_list[1] = 250;
    inp.in_trace = trace;
    inp.proc_info = p.xperf ? nullptr : copy;
    inp.os = p.xperf ? DKM_WINDOWS : DKM_LINUX;
    inp.trace_name = output;
    inp.start_time = inp.end_time = 1700000000;
    std::strcpy(inp.desc_value, "fuzz");
    std::strcpy(inp.cfg_type, "san");
    return dkm_profiler_reader(&inp, DKM_PROFILER_MANUAL_MODE);
}

// One conversion from a fresh state at the given log level; the profile
// bytes (empty when it failed) in *profile.
S32 convertAt(const Parts& p, unsigned level, std::string* profile) {
    dkmfuzz::resetProcessState();
    dkmfuzz::logToDevNull(level);
    std::srand(1);  // the profile's unique id
    S32 result = convert(p);
    if (result < 0) dkmfuzz::fail("the conversion returned a negative code");
    *profile = result == 0 ? dkmfuzz::readAll("run.dt") : std::string();
    if (result == 0) dkmfuzz::checkProfile(*profile, 2);
    if (profileFiles() != (result == 0 ? 1 : 0))
        dkmfuzz::fail("a profile that is neither complete nor absent");
    (void)unlink("run.dt");
    (void)unlink("run.account");
    return result;
}

bool write(const char* path, const std::string& bytes) {
    return dkmfuzz::writeBytes(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dkmfuzz::silenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dkmfuzz::InScratchDir scratch;
    Parts p = split(data, size);
    (void)unlink("trace.txt_0");
    if (!write("trace.txt", p.trace) || !write("parts.txt", p.copy) ||
        (p.hasAdditional && !write("trace.txt_0", p.additional)))
        dkmfuzz::fail("cannot write the input files");
    std::string detailed, fast;
    S32 result = convertAt(p, 4, &detailed);
    if (convertAt(p, 2, &fast) != result) dkmfuzz::fail("the in-place path gives another result");
    if (dkmfuzz::withoutClock(detailed) != dkmfuzz::withoutClock(fast))
        dkmfuzz::fail("the in-place path gives another profile");
    dkmfuzz::resetProcessState();
    return 0;
}
