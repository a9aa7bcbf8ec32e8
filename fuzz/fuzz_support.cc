// Shared set-up of the fuzz targets (see fuzz_support.h).
#include "fuzz_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "dkm_profiler_reader_priv.h"
#include "dkm_profiler_writer.h"
#include "ksq_cli_exit_criteria.h"
#include "ksq_reset.h"
#include "ksq_trace.h"

namespace dkmfuzz {

void silenceStdout() {
    if (!std::freopen("/dev/null", "w", stdout)) fail("cannot send standard output to /dev/null");
}

namespace {

// Empty until the first InScratchDir is built, then the path of the one folder that later objects
// enter again.
std::string gScratch;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

// The scratch folder goes with the process (a crash leaves it for inspection).
void removeScratch() {
    // FTW_DEPTH visits a folder after its contents, so it is empty when removed; FTW_PHYS keeps
    // the walk from following symbolic links out of the folder.
    if (!gScratch.empty()) (void)nftw(gScratch.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

InScratchDir::InScratchDir() : previous_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (previous_ < 0) fail("cannot keep the current folder");
    if (gScratch.empty()) {
        struct stat st;
        std::string tmpl = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
        tmpl += "/dkmfuzz.XXXXXX";
        if (!mkdtemp(tmpl.data())) fail("cannot make a scratch folder");
        // mkdtemp has replaced the X characters in tmpl, so this stores the real name. The exit
        // handler is registered in the same branch and therefore once.
        gScratch = tmpl;
        std::atexit(removeScratch);
    }
    if (chdir(gScratch.c_str()) != 0) fail("cannot enter the scratch folder");
}

// Leaves the folder's files in place: what one input wrote is there for the next unless the target
// deletes it.
InScratchDir::~InScratchDir() {
    if (fchdir(previous_) != 0) fail("cannot return to the previous folder");
    close(previous_);
}

void resetLatencyState() {
    // Only buckets up to the highest one used can hold sums (a fold moves the
    // upper half down and clears it): the rest are still zero.
    U32 top = dkm_max_latency_bucket_used < DKM_MAX_LATENCY_BUCKETS ? dkm_max_latency_bucket_used
                                                                    : DKM_MAX_LATENCY_BUCKETS - 1;
    // The bound is inclusive, so a highest bucket equal to the table size is cut to the last
    // index. It must be read before the reset to 0 below, or used buckets would keep their sums.
    for (U32 b = 0; b <= top; ++b)
        if (dkm_cpu_disk_latency[b]) std::memset(dkm_cpu_disk_latency[b], 0, sizeof *dkm_cpu_disk_latency[b]);
    dkm_latency_interval = 1;
    dkm_max_latency_bucket_used = 0;
    dkm_delay_insert = dkm_delay_dispath = dkm_delay_disk_complete = 0;
    std::memset(dkm_trace_pid, 0, sizeof dkm_trace_pid);
}

void resetProcessState() {
    ksq_infra_reset_for_test();
    dkm_writer_reset_for_test();
    free_dev_map(dkm_dev_map);
    dkm_dev_map = nullptr;
    free_record_list();
    dkm_trace_loop = 0;
    dkm_trace_file_end = 0;
    milisec = 0;
    DEBUG_TRACE_ON = 0;
    dkm_profiler_mode = DKM_PROFILER_MANUAL_MODE;
}

void logToDevNull(unsigned level) {
    ksq_trace_reset_for_test();
    ksq_trace_init(static_cast<U16>(level));
    // Not through ksq_trace_set_file: that accepts regular files only.
    dkm_globals.trace_file = std::fopen("/dev/null", "w");
    if (!dkm_globals.trace_file) fail("cannot open /dev/null");
}

FILE* openBytes(const uint8_t* data, size_t size) {
    // fmemopen reads a buffer in place; the copy keeps the input untouched.
    static std::string copy;
    copy.assign(reinterpret_cast<const char*>(data), size);
    FILE* stream = fmemopen(copy.data(), size, "r");
    if (!stream) fail("cannot open a stream over the input");
    return stream;
}

bool writeBytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, out) == size;
    // fclose comes first so that the stream is closed even after a short write, and a failure to
    // flush buffered bytes also gives false.
    return std::fclose(out) == 0 && ok;
}

void fail(const char* what) {
    std::fprintf(stderr, "fuzz target: %s\n", what);
    std::abort();
}

std::string readAll(const char* path) {
    std::string out;
    FILE* f = std::fopen(path, "rb");
    if (!f) fail("a file of the scratch folder cannot be read");
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
}

void checkProfile(const std::string& bytes, unsigned devices) {
    // For two devices this is 1084 + 2 * 991 = 3066 bytes, the least size a completed profile may
    // have.
    const size_t records = 1084 + 991 * static_cast<size_t>(devices);
    if (bytes.size() < records) fail("a completed profile is shorter than its fixed regions");
    size_t eol = bytes.find('\n');
    if (eol == std::string::npos || eol >= 1084) fail("the header line does not fit its region");
    if (bytes.compare(0, 24, "1, 1, 1083, 707070, 1084") != 0) fail("the header line lost its layout");
    size_t vdEnd = 1084;
    for (unsigned i = 0; i < devices; ++i) {
        // Each search starts behind the previous line feed, so the VD lines are taken in sequence
        // and must all end before the records offset.
        vdEnd = bytes.find('\n', vdEnd);
        if (vdEnd == std::string::npos || vdEnd >= records) fail("a VD line runs out of its region");
        ++vdEnd;
    }
}

std::string withoutClock(std::string bytes) {
    size_t at = 0;
    // Stops at the eleventh separator: a header starting "1, 1, 1083" gives offsets 1, 4 and so
    // on. The erase then takes the twelfth and thirteenth fields with the separators before them.
    // Fewer than eleven separators, as in an empty profile, leave the text unchanged.
    for (int field = 0; field < 11 && at != std::string::npos; ++field) at = bytes.find(", ", at + 1);
    size_t end = at == std::string::npos ? at : bytes.find(", ", bytes.find(", ", at + 2) + 2);
    if (end == std::string::npos) return bytes;
    return bytes.erase(at, end - at);
}

}  // namespace dkmfuzz
