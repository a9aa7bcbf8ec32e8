// The capture session in a private tracefs instance (see DkmTracefs.h).
#include "DkmTracefs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "DkmSystem.h"
#include "ksq_trace.h"

namespace {

// Instances are named "<prefix>.<pid>": the prefix marks them as this
// program's, the pid tells a live run's from a dead one's.
const char kInstancePrefix[] = "ZelvoProfiler.";
// Per-CPU buffer: room for about a second of a busy disk's events per device,
// within what a host with many CPUs can spare: all CPUs' buffers together
// stay within kBuffersKbTotal, each at least kBufferKbMin.
constexpr unsigned kBufferKbBase = 4096, kBufferKbPerDevice = 1024, kBufferKbMax = 32768;
constexpr unsigned kBuffersKbTotal = 512 * 1024, kBufferKbMin = 1024;

// The started session's undo record, for the signal handler: set when a
// session starts, cleared when it ends.
std::atomic<dkm_tracefs_undo_t*> started_undo{nullptr};
// A signal can interrupt a store to this pointer. If the atomic used a lock, the handler could
// wait forever for the code it interrupted.
static_assert(std::atomic<dkm_tracefs_undo_t*>::is_always_lock_free, "the handler needs a lock-free pointer");

// Fills the undo record's plain character arrays, which the signal handler can read without
// touching a std::string. Longer text is cut to room - 1 characters, so those arrays must be large
// enough for a whole path.
void copy_text(char* to, size_t room, const std::string& from) {
    std::snprintf(to, room, "%s", from.c_str());
}

// Reads block by block until nothing more comes, since the size reported for a kernel pseudo-file
// need not match its content. True means the file could be opened; the text may still be empty. On
// false, out is unchanged.
bool read_text(const std::string& path, std::string* out) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    out->clear();
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    std::fclose(f);
    return true;
}

// Writes `value` to a control file; 0 or the errno of the failure.
int write_control(const std::string& path, const std::string& value) {
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return errno;
    // The value goes out in a single write because a control file interprets each write by itself.
    ssize_t n = write(fd, value.data(), value.size());
    // A short write sets no errno, so it is reported as EIO. The result is fixed before close,
    // which may change errno.
    int err = n == static_cast<ssize_t>(value.size()) ? 0 : (n < 0 ? errno : EIO);
    close(fd);
    return err;
}

// The first tracefs in the mount table, or "".
std::string mounted_tracefs() {
    FILE* mounts = std::fopen(dkm_system.mounts, "r");
    if (!mounts) return "";
    // The widths 511 and 63 in the scan below leave one byte for the terminator in these arrays
    // and must change with them.
    char line[1024], where[512], type[64];
    std::string found;
    while (found.empty() && std::fgets(line, sizeof line, mounts))
        if (std::sscanf(line, "%*s %511s %63s", where, type) == 2 && std::strcmp(type, "tracefs") == 0)
            found = where;
    std::fclose(mounts);
    return found;
}

bool pid_alive(long pid) {
    // Signal 0 only tests for existence. A failure other than ESRCH, such as EPERM for another
    // user's process, still means the process exists. Zero and negative values would address
    // process groups, hence the first test.
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
}

// The pid of a name "<prefix>.<pid>", or -1.
long instance_pid(const char* name) {
    const size_t k = sizeof kInstancePrefix - 1;
    if (std::strncmp(name, kInstancePrefix, k) != 0) return -1;
    char* end = nullptr;
    long pid = std::strtol(name + k, &end, 10);
    // The number must be present and reach the end of the name: "<prefix>.1234" gives 1234, while
    // "<prefix>." and "<prefix>.12x" give -1.
    return end && *end == '\0' && end != name + k ? pid : -1;
}

// Instances of this program, with a function called for each: path, pid.
template <typename Visit>
void for_each_instance(const std::string& root, Visit visit) {
    std::string folder = root + "/instances";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (struct dirent* e = readdir(dir)) {
        long pid = instance_pid(e->d_name);
        if (pid > 0) visit(folder + "/" + e->d_name, pid);
    }
    closedir(dir);
}

void remove_stale_instances(const std::string& root) {
    for_each_instance(root, [](const std::string& path, long pid) {
        if (pid_alive(pid)) return;
        // An instance that cannot be removed is left without a message, and the next start tries
        // again.
        if (rmdir(path.c_str()) == 0)
            ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_PROGRESS, "Removed the stale trace instance %s\n",
                          path.c_str());
    });
}

// The filter that keeps the listed devices' events: a whole disk by its
// number, a partition by its disk's number and its sectors (or none).
std::string device_filter(const std::vector<dkm_live_range_t>& ranges) {
    std::string filter;
    for (const dkm_live_range_t& r : ranges) {
        if (!filter.empty()) filter += " || ";
        const std::string dev = "dev == " + std::to_string(r.traced);
        // An end of 0 marks a whole disk. Disk 8:0 gives "dev == 8388608"; a partition on it from
        // sector 2048 up to 3048 gives "(dev == 8388608 && (sector == 0 || (sector >= 2048 &&
        // sector < 3048)))".
        if (r.end == 0) {
            filter += dev;
            continue;
        }
        filter += "(" + dev + " && (sector == 0 || (sector >= " + std::to_string(r.first_sector) +
                  " && sector < " + std::to_string(r.end) + ")))";
    }
    return filter;
}

// The result is false in every case, so a failing step can print its reason and return in one
// statement.
bool refuse(const std::string& why) {
    std::printf("Cannot capture through the kernel's block trace events: %s\n", why.c_str());
    std::fflush(stdout);
    return false;
}

std::string error_text(int err) {
    return std::strerror(err);
}

bool mount_root(dkm_tracefs_session_t* s) {
    s->root = mounted_tracefs();
    // A tracefs that was already mounted is used and later left in place; only a mount made below
    // is undone.
    if (!s->root.empty()) return true;
    s->root = dkm_system.tracefs_root;
    if (dkm_system.mount_tracefs(s->root.c_str()) != 0) {
        int err = errno;
        return refuse("tracefs cannot be mounted on " + s->root + " (" + error_text(err) + ")");
    }
    s->mounted_by_us = true;
    // The path is complete before the flag that lets the signal handler use it is set.
    copy_text(s->undo.mount, sizeof s->undo.mount, s->root);
    s->undo.mounted = 1;
    return true;
}

// The event formats this kernel publishes. False (after the refusal) when a
// needed event or field is missing.
bool read_formats(const dkm_tracefs_session_t* s, dkm_trace_formats_t* f) {
    std::string text;
    if (!read_text(s->root + "/events/header_page", &text) || !dkm_trace_parse_header_page(text.c_str(), f))
        return refuse("the ring buffer's page format is not readable");
    for (int k = 0; k < DKM_TRACE_KINDS; ++k) {
        // The event formats are read inside the instance, so it must exist by now. Index k ties
        // each parsed format to its name in dkm_trace_event_names.
        const std::string path = s->instance + "/events/block/" + dkm_trace_event_names[k] + "/format";
        if (!read_text(path, &text) || !dkm_trace_parse_event_format(text.c_str(), &f->events[k]))
            return refuse(std::string("this kernel has no usable event block:") + dkm_trace_event_names[k]);
    }
    return true;
}

// The per-CPU buffer in KiB: what the environment asks for (a host short of
// memory, or a test that wants a loss), else a size by the device count.
unsigned buffer_kb(size_t devices) {
    const char* asked = std::getenv(DKM_TRACE_BUFFER_KB_ENV);
    if (asked && *asked) {
        char* end = nullptr;
        const unsigned long kb = std::strtoul(asked, &end, 10);
        if (*end == '\0' && kb >= 1 && kb <= kBufferKbMax) return static_cast<unsigned>(kb);
        ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_PROGRESS, "%s=%s ignored: not a size of 1 to %u KiB\n",
                      DKM_TRACE_BUFFER_KB_ENV, asked, kBufferKbMax);
    }
    unsigned kb = kBufferKbBase + kBufferKbPerDevice * static_cast<unsigned>(devices);
    if (kb > kBufferKbMax) kb = kBufferKbMax;
    const long cpus = sysconf(_SC_NPROCESSORS_CONF);
    const unsigned share = cpus > 0 ? kBuffersKbTotal / static_cast<unsigned>(cpus) : kBuffersKbTotal;
    if (kb > share) kb = share > kBufferKbMin ? share : kBufferKbMin;
    return kb;
}

bool configure(dkm_tracefs_session_t* s) {
    const unsigned kb = buffer_kb(s->ranges.size());
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_PROGRESS, "Trace buffer of %u KiB per CPU\n", kb);
    const std::string& in = s->instance;
    struct {
        std::string file, value;
    } const steps[] = {
        {"/tracing_on", "0"}, {"/buffer_size_kb", std::to_string(kb)}, {"/trace_clock", "mono"}};
    for (const auto& step : steps) {
        int err = write_control(in + step.file, step.value);
        if (err) return refuse("cannot set " + in + step.file + " (" + error_text(err) + ")");
    }
    // A full buffer overwrites its oldest unread page: the kernel then marks
    // the next page it hands out as following lost events, which tells the
    // conversion where the loss lies. (Dropping new events instead marks
    // nothing; the loss would only be counted.)
    (void)write_control(in + "/options/overwrite", "1");
    const std::string filter = device_filter(s->ranges);
    for (int k = 0; k < DKM_TRACE_KINDS; ++k) {
        const std::string ev = in + "/events/block/" + dkm_trace_event_names[k];
        int err = write_control(ev + "/filter", filter);
        if (!err) err = write_control(ev + "/enable", "1");
        if (err)
            return refuse("cannot enable block:" + std::string(dkm_trace_event_names[k]) + " (" +
                          error_text(err) + ")");
    }
    return true;
}

bool open_buffers(dkm_tracefs_session_t* s) {
    // Counts configured CPUs, not only those online, so an offline CPU does not hide one with a
    // higher number.
    long cpus = sysconf(_SC_NPROCESSORS_CONF);
    if (cpus < 1) cpus = 1;
    if (cpus > DKM_TRACEFS_MAX_CPUS) cpus = DKM_TRACEFS_MAX_CPUS;
    bool any = false;
    for (long cpu = 0; cpu < cpus; ++cpu) {
        std::string path = s->instance + "/per_cpu/cpu" + std::to_string(cpu) + "/trace_pipe_raw";
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // A failed open is stored as -1 so that the index remains the CPU number. One usable
        // buffer is enough for the function to succeed.
        s->fds.push_back(fd);
        s->undo.fds[cpu] = fd;
        // Raised only after the slot is written, so the signal handler never reads an unset
        // descriptor.
        s->undo.fd_count = static_cast<sig_atomic_t>(cpu + 1);
        any = any || fd >= 0;
    }
    return any || refuse("the per-CPU buffers of " + s->instance + " cannot be opened");
}

// The number after "<key>: " in a per-CPU stats text.
U64 stat_value(const std::string& text, const char* key) {
    // The first match counts, which matters because "commit overrun: " contains "overrun: " too
    // and comes later in the kernel's text. A missing key gives 0.
    size_t at = text.find(key);
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + std::strlen(key), nullptr, 10);
}

// ---- The live source over the session's buffers ------------------------------

// The instance's clock is the monotonic one: the time before a read that
// finds the buffer empty bounds the events still to come.
ssize_t read_page(void* ctx, U32 cpu, void* buf, size_t room, U64* empty_at) {
    auto* s = static_cast<dkm_tracefs_session_t*>(ctx);
    if (cpu >= s->fds.size() || s->fds[cpu] < 0) return -1;
    for (;;) {
        *empty_at = dkm_monotonic_ns();
        ssize_t n = read(s->fds[cpu], buf, room);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EAGAIN ? 0 : -1;
    }
}

bool source_should_end(void* ctx) {
    auto* s = static_cast<dkm_tracefs_session_t*>(ctx);
    return s->should_end(s->should_end_ctx);
}

U64 source_end(void* ctx) {
    auto* s = static_cast<dkm_tracefs_session_t*>(ctx);
    // This stops recording but leaves the descriptors open, so pages already buffered can still be
    // read until dkm_tracefs_end.
    s->lost = dkm_tracefs_stop(s);
    return s->lost;
}

// Sleeps, or less when a signal arrives.
void source_idle(void*, U64 ns) {
    // nanosleep needs a nanosecond part below one billion: 1500000000 becomes 1 s and 500000000
    // ns.
    struct timespec wait = {static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
    (void)nanosleep(&wait, nullptr);
}

}  // namespace

U64 dkm_monotonic_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<U64>(t.tv_sec) * 1000000000ull + static_cast<U64>(t.tv_nsec);
}

namespace {

// The kernel's lockdown file where securityfs is not mounted: read by a
// child in a mount namespace of its own, in which it mounts securityfs; the
// mount goes with the child, and the host's mounts stay as they were. Only
// system calls run in the child (the process may have other threads).
bool read_lockdown_in_own_namespace(const char* path, std::string* out) {
    const char* slash = std::strrchr(path, '/');
    if (!slash || slash == path) return false;
    const std::string folder(path, static_cast<size_t>(slash - path));
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        (void)close(pipe_fds[0]);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("securityfs", folder.c_str(), "securityfs", 0, nullptr) != 0)
            _exit(1);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        char buf[256];
        const ssize_t n = fd >= 0 ? read(fd, buf, sizeof buf) : -1;
        _exit(n > 0 && write(pipe_fds[1], buf, static_cast<size_t>(n)) == n ? 0 : 1);
    }
    (void)close(pipe_fds[1]);
    out->clear();
    char buf[256];
    for (ssize_t n; child > 0 && (n = read(pipe_fds[0], buf, sizeof buf)) != 0;) {
        if (n > 0) out->append(buf, static_cast<size_t>(n));
        if (n < 0 && errno != EINTR) break;
    }
    (void)close(pipe_fds[0]);
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !out->empty();
}

}  // namespace

std::string dkm_lockdown_mode() {
    std::string text;
    // The real file, where securityfs is not mounted (as on many hosts): read it all the same.
    const bool read = read_text(dkm_system.lockdown, &text) ||
                      (errno == ENOENT && std::strcmp(dkm_system.lockdown, dkm_real_system.lockdown) == 0 &&
                       read_lockdown_in_own_namespace(dkm_system.lockdown, &text));
    if (!read) return "";
    size_t open = text.find('['), close = text.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open) return "";
    return text.substr(open + 1, close - open - 1);
}

U32 dkm_kernel_device_number(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return 0;
    // Packs the number as the kernel does in its events' dev field, so 8:1 becomes 8 * 1048576 + 1
    // = 8388609. 0 is kept for "not a block device".
    return (static_cast<U32>(major(st.st_rdev)) << 20) | static_cast<U32>(minor(st.st_rdev));
}

// The number after "<key>" in a sysfs file, or -1.
long long sysfs_number(const std::string& path) {
    std::string text;
    if (!read_text(path, &text) || text.empty() || text[0] < '0' || text[0] > '9') return -1;
    return std::strtoll(text.c_str(), nullptr, 10);
}

// "<major>:<minor>" in a sysfs `dev` file as the kernel's device number.
bool sysfs_device_number(const std::string& path, U32* number) {
    std::string text;
    unsigned major = 0, minor = 0;
    if (!read_text(path, &text) || std::sscanf(text.c_str(), "%u:%u", &major, &minor) != 2) return false;
    *number = (major << 20) | minor;
    return true;
}

bool dkm_block_place_of(const std::string& name, dkm_block_place_t* place) {
    *place = {};
    const std::string sys = std::string(dkm_system.sysfs_block) + "/" + name;
    place->partition = sysfs_number(sys + "/partition") >= 0;
    if (!place->partition) return sysfs_device_number(sys + "/dev", &place->disk);
    // A partition: its disk is the folder above it in sysfs.
    const long long start = sysfs_number(sys + "/start"), size = sysfs_number(sys + "/size");
    if (!sysfs_device_number(sys + "/../dev", &place->disk) || start < 0 || size <= 0) return false;
    place->start = static_cast<U64>(start);
    place->end = static_cast<U64>(start + size);
    return true;
}

bool dkm_tracefs_device_of(const std::string& path, dkm_tracefs_device_t* device) {
    device->number = dkm_kernel_device_number(path);
    device->range = {device->number, 0, 0};
    if (device->number == 0) return false;
    dkm_block_place_t place;
    const bool placed = dkm_block_place_of(path.substr(path.rfind('/') + 1), &place);
    if (!place.partition) return true;  // a whole disk: its events carry its own number
    if (!placed) return false;
    device->range = {place.disk, place.start, place.end};
    return true;
}

std::string dkm_tracefs_device_user(const std::string& name, U32 device) {
    std::string enabled;
    if (read_text(std::string(dkm_system.sysfs_block) + "/" + name + "/trace/enable", &enabled) &&
        std::atoi(enabled.c_str()) != 0)
        return "the kernel's block tracer";
    const std::string root = mounted_tracefs();
    if (root.empty()) return "";
    std::string user;
    const std::string wanted = "dev == " + std::to_string(device);
    for_each_instance(root, [&](const std::string& path, long pid) {
        if (pid == static_cast<long>(getpid()) || !pid_alive(pid)) return;
        std::string filter;
        if (!read_text(path + "/events/block/block_rq_complete/filter", &filter)) return;
        for (size_t at = filter.find(wanted); at != std::string::npos; at = filter.find(wanted, at + 1)) {
            const char next = filter.c_str()[at + wanted.size()];
            if (next < '0' || next > '9')
                user = "another run of this program (pid " + std::to_string(pid) + ")";
        }
    });
    return user;
}

namespace {

// ---- The guard ------------------------------------------------------------

// What the guard does once its parent is gone: once the kernel has released
// the parent's descriptors, the instance can go, and with it its events and
// buffers.
[[noreturn]] void guard_undo(const dkm_tracefs_undo_t* u) {
    // The pipe may report the end before the kernel has released the
    // parent's buffers: the instance is busy until then.
    const struct timespec pause = {0, 5000000};
    for (int tries = 0; u->instance_live && rmdir(u->instance) != 0 && errno == EBUSY && tries < 1000;
         ++tries)
        (void)nanosleep(&pause, nullptr);
    if (u->mounted) (void)umount(u->mount);
    _exit(0);
}

// The guard process: it holds nothing of the capture open, ignores the
// signals that end its parent (so that it outlives a signal sent to the
// whole group), and waits for its parent's word or end. Only
// async-signal-safe calls: it was forked from a process with threads.
[[noreturn]] void guard_run(dkm_tracefs_undo_t* u, int read_end) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) (void)signal(sig, SIG_IGN);
    for (sig_atomic_t i = 0; i < u->fd_count; ++i)
        if (u->fds[i] >= 0) close(u->fds[i]);
    char word = 0;
    for (;;) {
        const ssize_t n = read(read_end, &word, 1);
        if (n == 1) _exit(0);  // the parent undid the session itself
        if (n == 0) guard_undo(u);
        if (errno != EINTR) guard_undo(u);
    }
}

// Starts the guard of a started session; a guard that cannot be started is
// logged, and the capture goes on without one.
void start_guard(dkm_tracefs_undo_t* u) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_PROGRESS, "Cannot start the capture's guard: %s\n",
                      std::strerror(errno));
        return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[1]);
        guard_run(u, ends[0]);
    }
    close(ends[0]);
    if (pid < 0) {
        ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_PROGRESS, "Cannot start the capture's guard: %s\n",
                      std::strerror(errno));
        close(ends[1]);
        return;
    }
    u->guard_pid = static_cast<sig_atomic_t>(pid);
    u->guard_fd = ends[1];
}

// Tells the guard the session is undone (async-signal-safe).
void release_guard(dkm_tracefs_undo_t* u) {
    const int fd = u->guard_fd;
    if (fd < 0) return;
    u->guard_fd = -1;
    const char done = 1;
    (void)!write(fd, &done, 1);
    close(fd);
}

// The same, then waits for the guard to end (not from a signal handler).
void stop_guard(dkm_tracefs_undo_t* u) {
    const pid_t pid = static_cast<pid_t>(u->guard_pid);
    release_guard(u);
    u->guard_pid = 0;
    if (pid > 0)
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
}

}  // namespace

// The steps of dkm_tracefs_start; false after the refusal.
static bool start_session(dkm_tracefs_session_t* s, const std::vector<dkm_tracefs_device_t>& devices) {
    s->mounted_by_us = false;
    s->lost = 0;
    s->device_numbers.clear();
    s->ranges.clear();
    for (const dkm_tracefs_device_t& d : devices) {
        s->device_numbers.push_back(d.number);
        s->ranges.push_back(d.range);
    }
    if (!mount_root(s)) return false;
    remove_stale_instances(s->root);
    s->instance = s->root + "/instances/" + kInstancePrefix + std::to_string(getpid());
    if (mkdir(s->instance.c_str(), 0700) != 0) {
        int err = errno;
        s->instance.clear();
        dkm_tracefs_end(s);
        return refuse("cannot create a trace instance (" + error_text(err) + ")");
    }
    copy_text(s->undo.instance, sizeof s->undo.instance, s->instance);
    s->undo.instance_live = 1;
    if (!read_formats(s, &s->formats) || !configure(s) || !open_buffers(s)) {
        dkm_tracefs_end(s);
        return false;
    }
    int err = write_control(s->instance + "/tracing_on", "1");
    if (err) {
        dkm_tracefs_end(s);
        return refuse("cannot start recording (" + error_text(err) + ")");
    }
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_PROGRESS, "Capturing through %s\n", s->instance.c_str());
    start_guard(&s->undo);
    return true;
}

bool dkm_tracefs_start(dkm_tracefs_session_t* s, const std::vector<dkm_tracefs_device_t>& devices) {
    // Published before the first step, so a signal in the middle of starting can already undo the
    // steps recorded so far.
    started_undo.store(&s->undo);  // a fresh or ended session admits nothing to undo yet
    if (start_session(s, devices)) return true;
    // May be the second call after a failure; it then finds no instance and no mount of its own.
    // After a failed mount it is the only call, and it withdraws the undo pointer.
    dkm_tracefs_end(s);  // clears what a failed step left
    return false;
}

U64 dkm_tracefs_stop(dkm_tracefs_session_t* s) {
    if (s->instance.empty()) return 0;
    (void)write_control(s->instance + "/tracing_on", "0");
    U64 lost = 0;
    for (size_t cpu = 0; cpu < s->fds.size(); ++cpu) {
        std::string stats;
        if (!read_text(s->instance + "/per_cpu/cpu" + std::to_string(cpu) + "/stats", &stats)) continue;
        // Both counters are added because switching off overwriting is only attempted: full
        // buffers lose events as overruns with it on, as dropped events with it off.
        lost += stat_value(stats, "overrun: ") + stat_value(stats, "dropped events: ");
    }
    return lost;
}

void dkm_tracefs_end(dkm_tracefs_session_t* s) {
    s->undo.fd_count = 0;
    for (int fd : s->fds)
        if (fd >= 0) close(fd);
    s->fds.clear();
    if (!s->instance.empty()) {
        s->undo.instance_live = 0;
        // Removing the instance disables its events and frees its buffers.
        if (rmdir(s->instance.c_str()) != 0)
            ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_FAILURE, "Cannot remove the trace instance %s\n",
                          s->instance.c_str());
        s->instance.clear();
    }
    if (s->mounted_by_us) {
        s->undo.mounted = 0;
        if (umount(s->root.c_str()) != 0)
            ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_FAILURE, "Cannot unmount %s\n", s->root.c_str());
        s->mounted_by_us = false;
    }
    stop_guard(&s->undo);
    dkm_tracefs_undo_t* expected = &s->undo;
    (void)started_undo.compare_exchange_strong(expected, nullptr);
}

void dkm_tracefs_read_by(dkm_tracefs_session_t* s, pid_t reader) {
    s->undo.reader_pid = reader;
}

void dkm_tracefs_end_on_signal() {
    dkm_tracefs_undo_t* u = started_undo.load();
    if (!u) return;
    const int saved = errno;
    if (u->reader_pid > 0) {
        const pid_t reader = u->reader_pid;
        u->reader_pid = 0;
        (void)kill(reader, SIGKILL);
        while (waitpid(reader, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    for (sig_atomic_t i = 0; i < u->fd_count; ++i)
        if (u->fds[i] >= 0) close(u->fds[i]);
    u->fd_count = 0;
    if (u->instance_live) {
        (void)rmdir(u->instance);
        u->instance_live = 0;
    }
    if (u->mounted) {
        (void)umount(u->mount);
        u->mounted = 0;
    }
    release_guard(u);
    errno = saved;
}

void dkm_tracefs_source(dkm_tracefs_session_t* s, dkm_live_source_t* source, bool (*should_end)(void*),
                        void* ctx) {
    std::memset(source, 0, sizeof *source);
    s->should_end = should_end;
    s->should_end_ctx = ctx;
    s->lost = 0;
    source->formats = s->formats;
    source->cpus = static_cast<U32>(s->fds.size());
    source->devices = static_cast<U32>(s->device_numbers.size());
    source->device_numbers = s->device_numbers.data();
    source->ranges = s->ranges.data();
    source->read_page = read_page;
    source->page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    source->should_end = source_should_end;
    source->end_capture = source_end;
    source->idle = source_idle;
    source->ctx = s;
}
