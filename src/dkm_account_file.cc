// Writes the account of a conversion beside its profile (see
// dkm_account_file.h for the layout). The file is built under a new name and
// renamed over "<name>.account", so a reader finds the old account or the
// new one, never half of one, and a link of that name is replaced, its
// target left alone.
#include "dkm_account_file.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dkm_request_table.h"
#include "dkm_trace_account.h"

namespace {

unsigned long long ull(U64 n) {
    return static_cast<unsigned long long>(n);
}

U64 records_total(const dkm_account_counts& counts) {
    U64 sum = 0;
    for (U32 i = 0; i < counts.devices; ++i) sum += counts.records[i];
    return sum;
}

U64 lines_total(const dkm_account_counts& counts) {
    U64 sum = counts.unread;
    for (U64 n : counts.lines) sum += n;
    return sum;
}

U64 events_lost(const dkm_trace_account_state& a) {
    return a.lost_events + a.capture_faults.lost;
}

// Capture records (or live events) where the events came from captures, else lines.
U64 events_read(const dkm_trace_account_state& a) {
    const dkm_capture_account_t& f = a.capture_faults;
    return f.live || f.folder[0] != '\0' ? f.records : lines_total(a.counts);
}

double missing_share(const dkm_trace_account_state& a) {
    const U64 lost = events_lost(a), all = lost + events_read(a);
    return all == 0 ? 0.0 : static_cast<double>(lost) / static_cast<double>(all);
}

void put_not_profiled(FILE* out, const dkm_account_counts& counts) {
    std::fprintf(out, "completions_not_profiled=%llu\n", ull(counts.lines[DKM_LINE_RWBS_SKIPPED]));
    for (U32 i = 0; i < counts.rwbs_used; ++i)
        std::fprintf(out, "not_profiled.%s=%llu\n", counts.rwbs[i].text, ull(counts.rwbs[i].count));
    if (counts.rwbs_other.count) std::fprintf(out, "not_profiled.other=%llu\n", ull(counts.rwbs_other.count));
}

void put_devices(FILE* out, const dkm_trace_account_state& a) {
    const dkm_capture_account_t& f = a.capture_faults;
    for (U32 i = 0; i < a.counts.devices; ++i) {
        std::fprintf(out, "device.%u.name=%s\ndevice.%u.records=%llu\n", i, a.names[i], i,
                     ull(a.counts.records[i]));
        if (f.lost_by_device_known)
            std::fprintf(out, "device.%u.events_lost=%llu\n", i, ull(f.lost_by_device[i]));
    }
}

void put_losses(FILE* out, const dkm_trace_account_state& a) {
    const dkm_capture_account_t& f = a.capture_faults;
    std::fprintf(out, "events_read=%llu\nevents_lost=%llu\nio_missing_share=%.4f\n", ull(events_read(a)),
                 ull(events_lost(a)), missing_share(a));
    std::fprintf(out, "damaged_files=%llu\nmissing_files=%s\ndevices_without_files=%s\n",
                 ull(f.damaged_files), f.missing_files, f.devices_without_files);
    std::fprintf(out, "requests_forgotten=%llu\nrequests_dropped=%llu\n", ull(f.forgotten),
                 ull(f.untracked + dkm_request_evictions()));
}

// "<path>-<pid>-<n>" created new (O_EXCL: never an existing file, never
// through a link), mode 0644 before the umask like the profile's.
int create_temporary(const char* final_path, char* temp, size_t size) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (std::snprintf(temp, size, "%s-%ld-%d", final_path, static_cast<long>(getpid()), attempt) >=
            static_cast<int>(size)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

int write_and_rename(int fd, const char* temp, const char* final_path, const dkm_account_origin_t& origin) {
    FILE* out = fdopen(fd, "w");
    if (!out) {
        const int err = errno;
        (void)close(fd);
        (void)unlink(temp);
        return err;
    }
    dkm_account_format(out, origin);
    // The first step that fails gives the reason.
    int err = fflush(out) != 0 || ferror(out) != 0 ? (errno ? errno : EIO) : 0;
    if (err == 0 && fsync(fd) != 0) err = errno;
    if (fclose(out) != 0 && err == 0) err = errno;
    if (err == 0 && rename(temp, final_path) != 0) err = errno;
    if (err != 0) (void)unlink(temp);
    return err;
}

}  // namespace

bool dkm_account_file_path(const char* profile_path, char* out, size_t size) {
    const size_t len = std::strlen(profile_path);
    const size_t stem = len > 3 && std::strcmp(profile_path + len - 3, ".dt") == 0 ? len - 3 : len;
    return std::snprintf(out, size, "%.*s.account", static_cast<int>(stem), profile_path) <
           static_cast<int>(size);
}

bool dkm_account_incomplete() {
    const dkm_trace_account_state& a = dkm_account_current();
    const dkm_capture_account_t& f = a.capture_faults;
    return events_lost(a) != 0 || f.damaged_files != 0 || f.missing_files[0] != '\0' ||
           (f.devices_without_files[0] != '\0' && f.files != 0);
}

void dkm_account_format(FILE* out, const dkm_account_origin_t& origin) {
    const dkm_trace_account_state& a = dkm_account_current();
    std::fprintf(out, "# What the profile %s leaves out; written with it.\n", origin.profile_name);
    std::fprintf(out, "format=1\nprofile=%s\nstart_time=%lld\nrecords=%llu\nsource=%s\nkernel=%s\n",
                 origin.profile_name, origin.start_time, ull(records_total(a.counts)), origin.source,
                 origin.kernel);
    put_losses(out, a);
    put_not_profiled(out, a.counts);
    std::fprintf(out, "completions_untimed=%llu\nunlisted_device_lines=%llu\n",
                 ull(a.counts.lines[DKM_LINE_NO_ELAPSED]), ull(a.counts.lines[DKM_LINE_UNMAPPED]));
    put_devices(out, a);
    std::fprintf(out, "complete=%s\n", dkm_account_incomplete() ? "no" : "yes");
}

int dkm_account_file_write(const char* profile_path, const dkm_account_origin_t& origin) {
    char final_path[PATH_MAX];
    char temp[PATH_MAX];
    if (!dkm_account_file_path(profile_path, final_path, sizeof final_path)) return ENAMETOOLONG;
    errno = 0;
    const int fd = create_temporary(final_path, temp, sizeof temp);
    if (fd < 0) return errno;
    return write_and_rename(fd, temp, final_path, origin);
}
