// The profile file's life: a profile is written into a new temporary file
// beside its final name and renamed to that name only once it is complete,
// so a run that ends early (a failure, a signal, a crash) never leaves a
// partial "<name>.dt" and never touches an earlier one. The final name is
// never opened: a symbolic link there is replaced, its target left alone.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "dkm_helper_thread.h"
#include "dkm_profile_file.h"
#include "dkm_profile_sync.h"
#include "dkm_profiler_writer.h"
#include "dkm_profiler_writer_priv.h"
#include "ksq_trace.h"

namespace {

constexpr char kPartialMark[] = ".partial-";
constexpr int kSuffixLength = 6;
constexpr int kCreateAttempts = 64;

// The file of a caller that installed none (a tool, a fuzz target). The
// pointer is read by signal handlers and by the batch writer, and changes
// only while no profile is open.
dkm_profile_file_state process_file;
std::atomic<dkm_profile_file_state*> in_use{&process_file};
static_assert(std::atomic<dkm_profile_file_state*>::is_always_lock_free, "read by signal handlers");

// Holds every signal back for the few calls that create, rename or remove the
// temporary file, so that a handler never sees the flag and the file disagree.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        (void)pthread_sigmask(SIG_BLOCK, &all, &old_);
    }
    ~SignalsHeld() { (void)pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
};

// Letters and digits from the kernel's random source, or from the clock and
// the process id where it gives none. rand() stays untouched: the header's
// unique_id is its first number.
void random_suffix(char* out) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[kSuffixLength];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 16);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(mix >> 56);
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
        }
    }
    for (int i = 0; i < kSuffixLength; ++i) out[i] = alphabet[bytes[i] % (sizeof alphabet - 1)];
    out[kSuffixLength] = '\0';
}

// Opens a new file "<path>.partial-XXXXXX" that did not exist before
// (O_EXCL: never an existing file, never through a link), mode 0644 before
// the umask. The descriptor, or -1 with errno set.
int create_partial(const char* path) {
    char suffix[kSuffixLength + 1];
    char candidate[PATH_MAX];
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        random_suffix(suffix);
        if (std::snprintf(candidate, sizeof candidate, "%s%s%s", path, kPartialMark, suffix) >=
            static_cast<int>(sizeof candidate)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        SignalsHeld hold;
        int fd = open(candidate, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd >= 0) {
            dkm_profile_file_state* file = in_use.load();
            std::memcpy(file->partial_path, candidate, sizeof candidate);
            file->exists = 1;
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

void remove_partial() {
    SignalsHeld hold;
    dkm_profile_file_state* file = in_use.load();
    if (file->exists) (void)unlink(file->partial_path);
    file->exists = 0;
}

}  // namespace

dkm_profile_file_state* dkm_profile_file_use(dkm_profile_file_state* file) {
    return in_use.exchange(file);
}

void dkm_profile_file_wrote(size_t len) {
    if (dkm_profile_sync_wrote(len)) return;
    dkm_profile_file_state* file = in_use.load(std::memory_order_relaxed);  // set before the thread starts
    file->unsynced += len;
    if (file->unsynced < DKM_PROFILE_SYNC_BYTES) return;
    file->unsynced = 0;
#if defined(SYNC_FILE_RANGE_WRITE)
    // Only a hint: the sync at the end still checks that every byte is stored.
    (void)sync_file_range(fileno(filepointer), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

int dkm_profile_file_create(const char* path) {
    dkm_writer_abandon();
    dkm_profile_file_state* file = in_use.load();
    if (std::snprintf(file->final_path, sizeof file->final_path, "%s", path) >=
        static_cast<int>(sizeof file->final_path))
        return ENAMETOOLONG;
    file->unsynced = 0;
    const int fd = create_partial(path);
    if (fd < 0) return errno;
    filepointer = fdopen(fd, "wb");
    if (filepointer == nullptr) {
        const int err = errno;
        (void)close(fd);
        remove_partial();
        return err;
    }
    // Without it, writeback is only started (dkm_profile_file_wrote).
    if (dkm_helpers_wanted()) (void)dkm_profile_sync_start(fd);
    return 0;
}

S32 dkm_profile_file_complete() {
    FILE* stream = filepointer;
    filepointer = nullptr;
    // Every byte must be on the disk before the name is given to the file:
    // a failed flush, sync or close means the profile is not complete.
    const int background = dkm_profile_sync_stop();
    bool ok = fflush(stream) == 0;
    ok = fsync(fileno(stream)) == 0 && ok;
    ok = fclose(stream) == 0 && ok;
    // A sync that failed in the background may go unreported by this one.
    if (ok && background != 0) {
        ok = false;
        errno = background;
    }
    if (ok) {
        SignalsHeld hold;
        dkm_profile_file_state* file = in_use.load();
        ok = rename(file->partial_path, file->final_path) == 0;
        if (ok) file->exists = 0;
    }
    if (ok) return 0;
    dkm_writer_log_write_error();
    remove_partial();
    return -1;
}

void dkm_writer_abandon() {
    (void)dkm_profile_sync_stop();  // before the descriptor goes
    if (filepointer != nullptr) (void)fclose(filepointer);
    filepointer = nullptr;
    remove_partial();
}

void dkm_writer_remove_partial_on_signal() {
    dkm_profile_file_state* file = in_use.load();
    if (file->exists) (void)unlink(file->partial_path);
    file->exists = 0;
}

const char* dkm_writer_partial_path() {
    const dkm_profile_file_state* file = in_use.load();
    return file->exists ? file->partial_path : nullptr;
}
