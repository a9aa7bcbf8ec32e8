// Helpers shared by the test binaries: scratch folders, file bytes, and
// running a real program with given standard input.
#ifndef DKM_TEST_SUPPORT_H
#define DKM_TEST_SUPPORT_H

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace dkmtest {

// A fresh folder under /tmp, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
// The names in a folder (without "." and ".."), sorted.
std::vector<std::string> listFolder(const std::string& path);

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs argv in cwd with the given standard input (closed after writing) and
// extra "NAME=value" environment entries; waits for it and collects output.
RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::string& stdinText = "", const std::vector<std::string>& env = {});

// Runs a shell command line through /bin/sh -c in cwd (same as runProgram).
RunResult runShell(const std::string& command, const std::string& cwd, const std::string& stdinText = "");

// A program running in its own process group, as a terminal's foreground job
// is, so that a test can send Ctrl+C (SIGINT) to the whole group.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& cwd, const std::string& stdinText,
          const std::vector<std::string>& env = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Reads standard output until it holds `text`; false after timeoutMs.
    bool waitForOutput(const std::string& text, int timeoutMs);
    // Sends SIGINT to the child's process group.
    void interrupt() const;
    // Sends signum to the child's process group.
    void sendSignal(int signum) const;
    // Waits for the end and returns everything the child printed.
    RunResult finish();
    // The child's process id (that of the program it runs).
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    RunResult result_;
};

// Waits until `path` exists; false after timeoutMs.
bool waitForFile(const std::string& path, int timeoutMs);

// A profile with the two volatile header fields, the start and end times
// (fields 12 and 13 of the header line), replaced by "T"; the rest unchanged.
std::string maskProfileTimes(const std::string& profile);

// The record lines of a profile of `devices` devices, and its latency lines
// (from the offset its header names to the end); empty when the header line
// is not whole.
std::vector<std::string> profileRecordLines(const std::string& profile, int devices);
std::vector<std::string> profileLatencyLines(const std::string& profile);

// Where two texts part: the line of each around the first differing byte.
std::string firstDifference(const std::string& a, const std::string& b);

// The profiler's last line after a profile was generated.
constexpr char kSuccessLine[] = "Trace file generated successfully!\n";
// The profiler's error line for code, with message as the error table gives
// it (ending in its own line feed), and the empty line the program prints
// after it.
std::string errorLine(int code, const std::string& message);

// Path of a file in the shared fixtures folder beside the source tree.
std::string sourcePath(const std::string& relative);
std::string binaryPath(const std::string& relative);

// Caps the size of files this process may write, so a write is cut short
// (with SIGXFSZ ignored, the write fails with EFBIG) until the object goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit cap = old_;
        cap.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &cap);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

// The least free space the file system of `path` had, looked at every 2 ms
// on a thread of its own from construction until stop().
class LeastFreeSpace {
public:
    explicit LeastFreeSpace(const std::string& path);
    ~LeastFreeSpace() { stop(); }
    LeastFreeSpace(const LeastFreeSpace&) = delete;
    LeastFreeSpace& operator=(const LeastFreeSpace&) = delete;
    // Stops looking; the least free bytes seen (~0 when it could never look).
    unsigned long long stop();

private:
    std::atomic<bool> done_{false};
    std::atomic<unsigned long long> least_{~0ull};
    std::thread sampler_;
};

}  // namespace dkmtest

#endif
