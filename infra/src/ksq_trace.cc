// Diagnostic log: module- and level-gated, time-stamped messages appended to one
// fully buffered file.
#include "ksq_trace.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "ksq_cli_exit_criteria.h"
#include "ksq_time.h"

ksq_globals_t dkm_globals;  // zero-filled: no module, level 0, no stream
int DEBUG_TRACE_ON = 0;

namespace {

// The log stream is fully buffered in one 4096-byte block, so detailed tracing
// (several messages per I/O record) costs one write system call per 4 KB.
constexpr size_t KSQ_TRACE_BUF_SIZE = 4096;
constexpr U32 KSQ_TRACE_LEN_MASK = KSQ_TRACE_BUF_SIZE - 1;  // trace_curr_len counts modulo 4096
constexpr size_t KSQ_TIME_STR_SIZE = 27;                    // "H:M:S D/M/YYYY" and room to spare

// The main thread and the capture thread both log. One lock spans the prefix,
// the text and the length update, so two messages never interleave; it also
// guards the stream while ksq_trace_set_file replaces it.
std::mutex ksq_trace_lock;
std::atomic<ksq_trace_gate_t> trace_gate{nullptr};

// Closes the current log stream (never the standard output) and releases the
// buffer that stream was using. Caller holds ksq_trace_lock.
// The log file's descriptor while the stream uses dkm_globals.trace_buf as
// its buffer, for the signal handler's write; -1 otherwise.
volatile sig_atomic_t signal_fd = -1;

void ksq_trace_close_locked() {
    FILE* old = dkm_globals.trace_file;
    signal_fd = -1;
    dkm_globals.trace_file = nullptr;
    if (old == nullptr || old == stdout) return;
    (void)fclose(old);
    free(dkm_globals.trace_buf);
    dkm_globals.trace_buf = nullptr;
}

// The log cannot run without its buffer, and there is no caller to report to:
// name the condition on stderr and stop.
char* ksq_trace_alloc_buf() {
    char* block = static_cast<char*>(calloc(1, KSQ_TRACE_BUF_SIZE));
    if (block == nullptr) {
        (void)fputs("ksq_trace_set_file: cannot obtain the 4096-byte log buffer (out of memory)\n", stderr);
        abort();
    }
    dkm_globals.mem_stats_alloc_counter[KSQ_MEM_TYPE_TRACE_BUF] += 1;
    dkm_globals.mem_stats_alloc_size[KSQ_MEM_TYPE_TRACE_BUF] += KSQ_TRACE_BUF_SIZE;
    dkm_globals.mem_stats_total_alloc_size += KSQ_TRACE_BUF_SIZE;
    dkm_globals.mem_stats_total_alloc_counter += 1;
    return block;
}

// Opens path for appending without following a symbolic link in its place
// (ELOOP), and only when it is (or becomes) a regular file (EINVAL
// otherwise): a link or a FIFO left in a shared folder by another user must
// not redirect or block the log of a program run as root. 0 or the errno.
int ksq_trace_open_append(const char* path, FILE** stream) {
    // O_NONBLOCK: opening a FIFO without a reader must fail, not wait.
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    // A folder, or a FIFO without a reader, is refused by the open itself.
    if (fd < 0) return errno == EISDIR || errno == ENXIO ? EINVAL : errno;
    struct stat st;
    int err = fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
    if (err == 0 && fcntl(fd, F_SETFL, O_APPEND) != 0) err = errno;
    if (err == 0 && (*stream = fdopen(fd, "a")) == nullptr) err = errno;
    if (err != 0) (void)close(fd);
    return err;
}

}  // namespace

void ksq_trace_init(U16 log_level) {
    dkm_globals.curr_log_mod = KSQ_MOD_ALL;
    dkm_globals.curr_log_level = log_level;
}

int ksq_trace_set_file(const char* file_path) {
    bool buffered = false;
    {
        std::lock_guard<std::mutex> hold(ksq_trace_lock);
        ksq_trace_close_locked();
        if (file_path == nullptr) return EINVAL;
        // Appending: successive runs accumulate in the same file.
        FILE* stream = nullptr;
        const int err = ksq_trace_open_append(file_path, &stream);
        if (err != 0) return err;
        dkm_globals.trace_buf = ksq_trace_alloc_buf();
        dkm_globals.trace_curr_len = 0;
        buffered = setvbuf(stream, dkm_globals.trace_buf, _IOFBF, KSQ_TRACE_BUF_SIZE) == 0;
        dkm_globals.trace_file = stream;
        signal_fd = buffered ? fileno(stream) : -1;
    }
    // Logged after the lock is released; the text has no line feed of its own.
    if (!buffered) ksq_trace_msg(KSQ_MOD_INIT, KSQ_LOG_FAILURE, "Error Failed to set buffer in setvbuf");
    return 0;
}

void ksq_trace_msg(U32 module, U32 level, const char* format, ...) {
    // Gate before the clock is read or anything is formatted.
    if ((dkm_globals.curr_log_mod & module) == 0 || dkm_globals.curr_log_level < level) return;
    const ksq_trace_gate_t gate = trace_gate.load(std::memory_order_acquire);
    if (gate != nullptr && !gate()) return;
    // After Ctrl+C the lines carry no time and no " : " separator.
    const bool stamped = ksq_is_cleanup_flag_set() == 0;
    char when[KSQ_TIME_STR_SIZE] = "";
    if (stamped) {
        ksq_time_to_str(when, time(nullptr), sizeof when);
        when[sizeof when - 1] = '\0';
    }
    std::lock_guard<std::mutex> hold(ksq_trace_lock);
    FILE* stream = dkm_globals.trace_file;
    if (stream == nullptr) return;
    int prefix = stamped ? fprintf(stream, "%s : ", when) : 0;
    va_list args;
    va_start(args, format);
    int text = vfprintf(stream, format, args);
    va_end(args);
    // A failed write counts nothing; the log never reports back.
    const U32 bytes = static_cast<U32>(prefix > 0 ? prefix : 0) + static_cast<U32>(text > 0 ? text : 0);
    dkm_globals.trace_curr_len = (dkm_globals.trace_curr_len + bytes) & KSQ_TRACE_LEN_MASK;
}

void ksq_trace_set_gate(ksq_trace_gate_t gate) {
    trace_gate.store(gate, std::memory_order_release);
}

void ksq_trace_flush() {
    std::lock_guard<std::mutex> hold(ksq_trace_lock);
    if (dkm_globals.trace_file != nullptr) (void)fflush(dkm_globals.trace_file);
}

void ksq_trace_write_out_on_signal() {
    FILE* stream = dkm_globals.trace_file;
    const int fd = signal_fd;
    if (stream == nullptr || fd < 0) return;
    const size_t pending = __fpending(stream);  // the bytes at the start of trace_buf not yet written
    if (pending == 0 || pending > KSQ_TRACE_BUF_SIZE) return;
    const int saved = errno;
    (void)!write(fd, dkm_globals.trace_buf, pending);
    errno = saved;
}

void ksq_trace_reset_for_test() {
    std::lock_guard<std::mutex> hold(ksq_trace_lock);
    if (dkm_globals.trace_file != nullptr && dkm_globals.trace_file != stdout) {
        (void)fflush(dkm_globals.trace_file);
    }
    ksq_trace_close_locked();
    memset(&dkm_globals, 0, sizeof dkm_globals);
}
