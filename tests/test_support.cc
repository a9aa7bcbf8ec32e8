// Scratch folders, file helpers and a child-process runner for the tests.
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dkmtest {

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and path_ is
    // copied only afterwards.
    char tmpl[] = "/tmp/dkmtest.XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    (void)!system(cmd.c_str());
}

// A file that cannot be opened gives an empty string, just as an empty file does; use fileExists
// where the difference matters.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// True for anything stat can reach, folders included; a symbolic link counts only if its target
// exists.
bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> listFolder(const std::string& path) {
    std::vector<std::string> names;
    // A folder that cannot be opened yields an empty list, not an error.
    if (DIR* dir = opendir(path.c_str())) {
        while (struct dirent* e = readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(dir);
    }
    // readdir promises no order, so sorting is what lets tests compare the list with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Takes fd by reference: the -1 it leaves behind is what makes pollSet skip the descriptor and
// pumpPipes end its loop.
void closeFd(int& fd) {
    close(fd);
    fd = -1;
}

// Fills fds with the descriptors still open (-1 marks a closed one); returns how many.
int pollSet(int inFd, int outFd, int errFd, pollfd fds[3]) {
    int n = 0;
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    return n;
}

// Writes as much of the rest of input as the pipe takes; closes it once all
// is written or the child stopped reading.
void feedInput(int& inFd, const std::string& input, size_t& written) {
    ssize_t w = write(inFd, input.data() + written, input.size() - written);
    if (w > 0) written += static_cast<size_t>(w);
    if (w < 0 || written == input.size()) closeFd(inFd);
}

// Appends what one read brings to dst; closes fd at the end of the stream.
void drainOutput(int& fd, std::string& dst) {
    char buf[65536];
    ssize_t got = read(fd, buf, sizeof buf);
    if (got > 0) {
        dst.append(buf, static_cast<size_t>(got));
        return;
    }
    // A read error ends the stream just as end of file does, so pumpPipes cannot spin on a broken
    // descriptor.
    closeFd(fd);
}

// Feeds stdin and drains stdout/stderr together so that no pipe can fill up.
void pumpPipes(int inFd, int outFd, int errFd, const std::string& input, RunResult& r) {
    size_t written = 0;
    // With nothing to send, stdin is closed at once so that a child reading it sees end of file.
    if (input.empty() && inFd >= 0) closeFd(inFd);
    // Only the output pipes keep the loop going. Once both have ended, input that was not yet
    // written is dropped and stdin is closed below.
    while (outFd >= 0 || errFd >= 0) {
        pollfd fds[3];
        int n = pollSet(inFd, outFd, errFd, fds);
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            // Tests for any event, not just the requested ones: a hang-up or error must also reach
            // the read or write that closes the descriptor.
            if (!fds[i].revents) continue;
            if (fds[i].fd == inFd)
                feedInput(inFd, input, written);
            else if (fds[i].fd == outFd)
                drainOutput(outFd, r.out);
            else
                drainOutput(errFd, r.err);
        }
    }
    if (inFd >= 0) close(inFd);
}

// Starts argv in cwd with pipes on its standard streams; fds receives the
// parent's ends {stdin, stdout, stderr}. With newGroup the child leads a
// process group of its own, as a terminal's foreground job does.
pid_t spawn(const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>& env,
            bool newGroup, int fds[3]) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
    // Without this, writing to a child that has already ended would kill the test process;
    // ignored, the write fails and feedInput closes the pipe.
    signal(SIGPIPE, SIG_IGN);
    pid_t pid = fork();
    if (pid == 0) {
        if (newGroup) setpgid(0, 0);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The copies on 0, 1 and 2 stay open. A leftover write end of the stdin pipe in the child
        // would keep it from ever seeing end of input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        // 126 reports a failed chdir and 127 below a failed exec. _exit skips the exit handlers
        // and stdio buffers inherited from the parent.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        // putenv keeps the pointer rather than a copy, which works because env outlives the exec.
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execvp finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // Parent and child both set the group, so it exists whichever runs first and a signal sent
    // right after spawn finds it.
    if (newGroup) setpgid(pid, pid);
    // The parent must drop the child's ends: while it held a write end of stdout or stderr, reads
    // there would never reach end of file and pumpPipes would not return.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    fds[0] = in[1];
    fds[1] = out[0];
    fds[2] = err[0];
    return pid;
}

int waitStatus(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // A child killed by SIGKILL (9) gives 137, the shell's convention.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::string& stdinText, const std::vector<std::string>& env) {
    int fds[3];
    pid_t pid = spawn(argv, cwd, env, false, fds);
    RunResult r;
    // Output is drained before waiting; in the other order, a child blocked on a full pipe would
    // never exit.
    pumpPipes(fds[0], fds[1], fds[2], stdinText, r);
    r.status = waitStatus(pid);
    return r;
}

RunResult runShell(const std::string& command, const std::string& cwd, const std::string& stdinText) {
    return runProgram({"/bin/sh", "-c", command}, cwd, stdinText);
}

Child::Child(const std::vector<std::string>& argv, const std::string& cwd, const std::string& stdinText,
             const std::vector<std::string>& env) {
    int fds[3];
    pid_ = spawn(argv, cwd, env, true, fds);
    if (!stdinText.empty()) (void)!write(fds[0], stdinText.data(), stdinText.size());
    close(fds[0]);
    outFd_ = fds[1];
    errFd_ = fds[2];
}

Child::~Child() {
    if (pid_ > 0) {
        // Kills the whole group, since a surviving grandchild could hold the pipes open and keep
        // finish waiting for their end.
        kill(-pid_, SIGKILL);
        finish();
    }
}

bool Child::waitForOutput(const std::string& text, int timeoutMs) {
    // Searches all output gathered so far, so text split over two reads is still found, and text
    // already read matches without polling.
    for (int waited = 0; result_.out.find(text) == std::string::npos;) {
        if (outFd_ < 0 || waited >= timeoutMs) return false;
        pollfd p = {outFd_, POLLIN, 0};
        int r = poll(&p, 1, 50);
        // Time is counted as 50 ms a round, however soon poll returns: a timeoutMs of 120 allows
        // three rounds.
        waited += 50;
        if (r <= 0) continue;
        char buf[4096];
        ssize_t got = read(outFd_, buf, sizeof buf);
        if (got <= 0) {
            close(outFd_);
            outFd_ = -1;
            continue;
        }
        result_.out.append(buf, static_cast<size_t>(got));
    }
    return true;
}

void Child::interrupt() const {
    sendSignal(SIGINT);
}

void Child::sendSignal(int signum) const {
    kill(-pid_, signum);
}

RunResult Child::finish() {
    // Once the child has been reaped, later calls return the stored result, which also lets the
    // destructor follow an explicit finish.
    if (pid_ <= 0) return result_;
    RunResult rest;
    pumpPipes(-1, outFd_, errFd_, "", rest);
    // Appends, because waitForOutput may already have taken the first part of stdout.
    result_.out += rest.out;
    result_.err += rest.err;
    result_.status = waitStatus(pid_);
    pid_ = -1;
    outFd_ = errFd_ = -1;
    return result_;
}

bool waitForFile(const std::string& path, int timeoutMs) {
    // The file is checked before the time, so a timeout of 0 still succeeds for an existing file.
    for (int waited = 0; !fileExists(path); waited += 20) {
        if (waited >= timeoutMs) return false;
        usleep(20000);
    }
    return true;
}

namespace {

constexpr size_t kHeaderRegion = 1084, kVdLine = 991;
constexpr size_t kLatencyOffsetField = 14;  // header field: offset of the latency lines

// The lines of profile from `start` up to (not past) `end`.
std::vector<std::string> linesBetween(const std::string& profile, size_t start, size_t end) {
    std::vector<std::string> lines;
    // A line that starts before end is taken whole; trailing text without a line feed is left out.
    for (size_t s = start, c; s < end && (c = profile.find('\n', s)) != std::string::npos; s = c + 1)
        lines.push_back(profile.substr(s, c - s));
    return lines;
}

// The latency lines' offset from the header line, or npos.
size_t latencyOffset(const std::string& profile) {
    std::vector<std::string> fields;
    const size_t eol = profile.find('\n');
    // Collects only fields followed by ", " on the header line, so the last one is never stored:
    // "a, b, c" gives a and b.
    for (size_t s = 0, c; eol != std::string::npos && (c = profile.find(", ", s)) < eol; s = c + 2)
        fields.push_back(profile.substr(s, c - s));
    // std::stoull throws if the field does not start with a number.
    return fields.size() > kLatencyOffsetField ? std::stoull(fields[kLatencyOffsetField]) : std::string::npos;
}

}  // namespace

std::vector<std::string> profileRecordLines(const std::string& profile, int devices) {
    const size_t end = latencyOffset(profile);
    if (end == std::string::npos) return {};
    // The records start after the header region and one fixed-size line per device: for 2 devices
    // at 1084 + 2 * 991 = 3066.
    return linesBetween(profile, kHeaderRegion + kVdLine * static_cast<size_t>(devices), end);
}

std::vector<std::string> profileLatencyLines(const std::string& profile) {
    const size_t start = latencyOffset(profile);
    if (start == std::string::npos) return {};
    return linesBetween(profile, start, profile.size());
}

// Copies the header field by field. "T" can change the header's length, so take record and latency
// lines from the unmasked profile, whose stored offset still fits.
std::string maskProfileTimes(const std::string& profile) {
    const size_t eol = profile.find('\n');
    if (eol == std::string::npos) return profile;
    std::string out;
    size_t start = 0;
    for (int field = 0;; ++field) {
        size_t comma = profile.find(", ", start);
        // The last field has no separator before the line feed, so it is cut at eol, which also
        // ends the loop.
        if (comma == std::string::npos || comma > eol) comma = eol;
        // Counted from 0, so 11 and 12 are the twelfth and thirteenth fields.
        out += (field == 11 || field == 12) ? "T" : profile.substr(start, comma - start);
        if (comma == eol) break;
        out += ", ";
        start = comma + 2;
    }
    return out + profile.substr(eol);
}

std::string sourcePath(const std::string& relative) {
    return std::string(DKM_SOURCE_DIR) + "/" + relative;
}

std::string binaryPath(const std::string& relative) {
    return std::string(DKM_BINARY_DIR) + "/" + relative;
}

std::string errorLine(int code, const std::string& message) {
    // The code is appended without padding: 12 gives "020012".
    return "ERROR:DKM.v1.1.0200" + std::to_string(code) + " " + message + "\n";
}

// Meant for texts that differ; equal ones still produce a report, at the byte just past their end.
std::string firstDifference(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    auto lineAt = [i](const std::string& t) {
        // Searching back from i - 1 makes a line feed at i itself end the line, not start it. For
        // "x\nab\n" and "x\nac\n", i is 3, start becomes 2 and the lines shown are "ab" and "ac".
        size_t start = t.rfind('\n', i == 0 ? 0 : i - 1);
        start = start == std::string::npos ? 0 : start + 1;
        return t.substr(start, t.find('\n', i) - start);
    };
    return "at byte " + std::to_string(i) + ":\n  " + lineAt(a) + "\n  " + lineAt(b) + "\n";
}

LeastFreeSpace::LeastFreeSpace(const std::string& path)
    : sampler_([this, path] {
          while (!done_.load()) {
              struct statvfs fs;
              if (statvfs(path.c_str(), &fs) == 0)
                  least_.store(std::min<unsigned long long>(least_.load(), 1ull * fs.f_bavail * fs.f_frsize));
              usleep(2000);
          }
      }) {}

unsigned long long LeastFreeSpace::stop() {
    done_.store(true);
    if (sampler_.joinable()) sampler_.join();
    return least_.load();
}

}  // namespace dkmtest
