// Live capture support: the capture thread, the Ctrl+C handler and the
// scheduled start.
#include "DkmCapture.h"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "DkmProfilerCp.h"
#include "DkmSystem.h"
#include "ksq_cli_exit_criteria.h"
#include "ksq_trace.h"

#define DKM_CTIME_BUF 26  // ctime text: 24 characters, line feed, terminator

static const char* local_time_text(time_t t, char* buf) {
    if (!ctime_r(&t, buf)) std::strcpy(buf, "?\n");
    return buf;
}

time_t dkm_announce_capture(int duration) {
    char when[DKM_CTIME_BUF];
    time_t start = dkm_system.now();
    std::printf("\nTracing Started           :%s\n", local_time_text(start, when));
    const char* message = "\nPress Ctrl+C to stop the tracing ";
    if (duration > 0) {
        std::printf("End Time                  :%s\n", local_time_text(start + duration, when));
        message = "Press Ctrl+C to stop tracing";
    }
    std::printf("%s\n", message);
    std::fflush(stdout);
    return start;
}

void* blktrace_fn(void* data) {
    dkm_cli_args_t* args = static_cast<dkm_cli_args_t*>(data);
    time_t start = dkm_announce_capture(args->duration);
    if (inp) inp->start_time = start;
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_DETAIL, "blktrace_fn called\n");
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_DETAIL, "strlen of devlist %d\n",
                  static_cast<int>(std::strlen(args->dev_list)));

    // The device list holds only "/dev/" paths of letters and digits, the
    // folder is a descriptor's path. The shell replaces itself with the
    // tracer ("exec"): on Ctrl+C a waiting shell would die at once and the
    // capture would be parsed while the tracer is still writing its last data.
    std::string command = "exec blktrace -d ";
    command += args->dev_list;
    command += "-D ";
    command += args->folder;
    if (args->duration > 0) command += " -w " + std::to_string(args->duration);
    // Its error output is kept for the capture's outcome: a tracer that the
    // kernel refuses (lockdown) says so only there.
    command += " >/dev/null 2>&" + std::to_string(args->errors_fd);

    int status = dkm_system.run_command(command.c_str());
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_FAILURE, "Cannot run blktrace \n");
        args->error = 1;
    }
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_DETAIL, "blktrace_fn done!\n");
    return nullptr;
}

#define DKM_DROPPED_POLL_NS 250000000L  // the drop counters are read four times a second

// The drop counter of one device, or -1 while it does not exist.
static long long read_dropped(const std::string& name) {
    std::string path = std::string(dkm_system.debugfs_root) + "/block/" + name + "/dropped";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return -1;
    long long value = -1;
    if (std::fscanf(f, "%lld", &value) != 1 || value < 0) value = -1;
    (void)std::fclose(f);
    return value;
}

static std::vector<std::string> split_names(const char* names) {
    std::vector<std::string> out;
    std::string text(names ? names : "");
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Ctrl+C as the terminal sends it, to this process's children only: the
// tracer, which the shell of run_command replaced with itself.
static void interrupt_children() {
    DIR* proc = opendir("/proc");
    if (!proc) return;
    const pid_t self = getpid();
    while (const struct dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        FILE* stat = std::fopen(("/proc/" + std::string(e->d_name) + "/stat").c_str(), "r");
        if (!stat) continue;
        // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
        char line[512];
        const bool read = std::fgets(line, sizeof line, stat) != nullptr;
        (void)std::fclose(stat);
        const char* after = read ? std::strrchr(line, ')') : nullptr;
        long ppid = 0;
        if (after && std::sscanf(after + 1, " %*c %ld", &ppid) == 1 && ppid == self)
            (void)kill(static_cast<pid_t>(pid), SIGINT);
    }
    (void)closedir(proc);
}

U64 dkm_join_capture(pthread_t thread, const char* names, bool (*end_now)(void*), void* ctx) {
    std::vector<std::string> devices = split_names(names);
    std::vector<long long> last(devices.size(), 0);
    for (;;) {
        if (end_now && end_now(ctx)) interrupt_children();
        for (size_t i = 0; i < devices.size(); ++i) {
            long long value = read_dropped(devices[i]);
            if (value > last[i]) last[i] = value;  // the counter only grows while it exists
        }
        struct timespec deadline;
        (void)clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_nsec += DKM_DROPPED_POLL_NS;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        if (pthread_timedjoin_np(thread, nullptr, &deadline) == 0) break;
    }
    U64 sum = 0;
    for (long long v : last) sum += static_cast<U64>(v);
    return sum;
}

void ksq_cleanup_handler(int signum) {
    (void)signum;
    ksq_set_cleanup_flag(1);
}

int dkm_install_interrupt_handler(void (*handler)(int)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // BSD semantics: stays installed, calls restart
    if (sigaction(SIGINT, &action, nullptr) != 0) {
        ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_FAILURE, "Cannot install the Ctrl+C handler\n");
        return -1;
    }
    return 0;
}

int ksq_register_cleanup_hdlr() {
    return dkm_install_interrupt_handler(ksq_cleanup_handler);
}

bool dkm_wait_start_delay(U32 minutes) {
    char when[DKM_CTIME_BUF];
    time_t scheduled = dkm_system.now() + static_cast<time_t>(minutes) * 60;
    std::printf("\nProfiler Scheduled at : %s\n", local_time_text(scheduled, when));
    std::printf("Press Ctrl+C to abort the  operation\n");
    std::fflush(stdout);
    // One sleep for the whole delay: only a caught signal (Ctrl+C) ends it
    // early. SIGINT is held back from the flag test until the sleep lets it
    // through: a Ctrl+C in between (the operator answers the notice at once)
    // then ends the sleep as soon as it begins instead of being missed by it.
    U64 seconds = static_cast<U64>(minutes) * 60u;
    sigset_t interrupt, previous;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    (void)pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
    unsigned left =
        ksq_is_cleanup_flag_set()
            ? 1
            : dkm_system.sleep_seconds(seconds > UINT_MAX ? UINT_MAX : static_cast<unsigned>(seconds));
    (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return left == 0 && !ksq_is_cleanup_flag_set();
}
