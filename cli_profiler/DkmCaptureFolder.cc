// The folder of one blktrace capture (see DkmCaptureFolder.h).
#include "DkmCaptureFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DkmCapture.h"

namespace {

// Resetting the descriptor to -1 makes a second call harmless: it cannot close a number the
// process has since reused.
void close_fd(int* fd) {
    if (*fd >= 0) (void)close(*fd);
    *fd = -1;
}

// The names of the folder's entries, but "." and "..".
std::vector<std::string> entries(const dkm_capture_folder_t& f) {
    std::vector<std::string> names;
    DIR* dir = opendir(f.path.c_str());
    if (!dir) return names;
    while (const struct dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    (void)closedir(dir);
    // readdir gives no order, so the names are sorted as text: "sda.blktrace.10" comes before
    // "sda.blktrace.2".
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

bool dkm_capture_folder_make(const std::string& profile, dkm_capture_folder_t* f, std::string* why) {
    const std::string pattern = profile + ".capture.XXXXXX";
    // mkdtemp writes over the Xs in place, so it gets a copy and the failure message can still
    // show the pattern.
    std::string path = pattern;
    if (!mkdtemp(path.data())) {
        *why = "Cannot create the capture folder " + pattern + ": " + std::strerror(errno);
        return false;
    }
    // Set before the opens below, because dkm_capture_folder_remove does nothing while the path is
    // empty.
    f->path = path;
    // Both are inherited by the tracer: no close-on-exec.
    f->fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);  // NOLINT(android-cloexec-open)
    if (f->fd >= 0)
        f->errors_fd = openat(f->fd, DKM_TRACER_ERRORS,  // NOLINT(android-cloexec-open)
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (f->errors_fd < 0) {
        // Building the message and removing the folder may change errno, so it is saved first.
        const int saved = errno;
        *why = "Cannot create the capture folder " + path + ": " + std::strerror(saved);
        dkm_capture_folder_remove(f);
        return false;
    }
    return true;
}

std::string dkm_capture_folder_arg(const dkm_capture_folder_t& f) {
    // "self" is whichever process opens the path, so it works only in a child that inherited the
    // descriptor under the same number.
    return "/proc/self/fd/" + std::to_string(f.fd);
}

bool dkm_capture_folder_errors_hold(const dkm_capture_folder_t& f, const char* text) {
    if (f.fd < 0) return false;
    // A fresh open has its own offset: reading starts at the first byte and leaves the position of
    // errors_fd alone.
    const int fd = openat(f.fd, DKM_TRACER_ERRORS, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE* in = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!in) {
        if (fd >= 0) (void)close(fd);
        return false;
    }
    char line[512];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, in)) found = std::strstr(line, text) != nullptr;
    (void)std::fclose(in);
    return found;
}

std::vector<std::string> dkm_capture_folder_files(const dkm_capture_folder_t& f,
                                                  const std::vector<std::string>& names) {
    const std::vector<std::string> all = entries(f);
    std::vector<std::string> files;
    for (const std::string& name : names) {
        // The suffix belongs to the prefix so that "sda" does not also match "sda1.blktrace.0".
        const std::string prefix = name + ".blktrace.";
        for (const std::string& entry : all)
            if (entry.compare(0, prefix.size(), prefix) == 0) files.push_back(f.path + "/" + entry);
    }
    return files;
}

void dkm_capture_folder_remove(dkm_capture_folder_t* f) {
    if (f->path.empty()) return;
    // The entries go while the folder's descriptor is still open, and before rmdir, which removes
    // only an empty folder.
    if (f->fd >= 0)
        for (const std::string& entry : entries(*f)) (void)unlinkat(f->fd, entry.c_str(), 0);
    close_fd(&f->errors_fd);
    close_fd(&f->fd);
    (void)rmdir(f->path.c_str());
    f->path.clear();
}

void dkm_capture_folder_keep(dkm_capture_folder_t* f) {
    struct stat st;
    if (f->errors_fd >= 0 && fstat(f->errors_fd, &st) == 0 && st.st_size == 0)
        (void)unlinkat(f->fd, DKM_TRACER_ERRORS, 0);
    close_fd(&f->errors_fd);
    close_fd(&f->fd);
    // With the path cleared, a later dkm_capture_folder_remove returns at once and the kept files
    // survive.
    f->path.clear();
}
