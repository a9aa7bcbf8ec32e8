// Small members of the profiler command: the trace description prompt, the
// capture tools test, and the removal (or the report) of capture files.
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DkmCaptureFolder.h"
#include "DkmProfilerCp.h"
#include "DkmProfilerPo.h"
#include "DkmSystem.h"
#include "ksq_trace.h"

#define DKM_DESC_MAX 255
#define DKM_SHELL_NOT_FOUND 127

void DkmProfiler::unmountOwnDebugfs() {
    if (!debugfsMountedByUs_) return;
    std::string umount = std::string("umount ") + dkm_system.debugfs_root + " >/dev/null 2>&1";
    (void)dkm_system.run_command(umount.c_str());
    debugfsMountedByUs_ = false;
}

// The description becomes a double-quoted, comma-separated field of the
// header line, which readers take apart line by line and field by field: the
// line terminator (LF, or CR LF) ends the text; commas, quotes and every other
// control character (C0 and DEL: a TAB, an ESC sequence, a stray CR) become
// blanks. False when nothing is left.
static bool clean_description(char* text) {
    size_t len = std::strlen(text);
    if (len > 0 && text[len - 1] == '\n') text[--len] = '\0';
    if (len > 0 && text[len - 1] == '\r') text[--len] = '\0';
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ',' || c == '"' || c < 0x20 || c == 0x7F) text[i] = ' ';
    }
    return len > 0;
}

void DkmProfiler::get_description(char* buffer) {
    std::fflush(stdout);  // the prompt has no line feed
    if (!std::fgets(buffer, DKM_DESC_MAX + 1, stdin)) buffer[0] = '\0';
    ksq_trace_msg(DKM_MOD_PROFILER, KSQ_LOG_DETAIL, "Description Str    :%s\n", buffer);
    if (!clean_description(buffer)) std::strcpy(buffer, "trace_file");
    buffer[DKM_DESC_MAX] = '\0';
}

bool dkm_auto_uses_blkparse() {
    const char* v = std::getenv(DKM_USE_BLKPARSE_ENV);
    return v && *v && std::strcmp(v, "0") != 0;
}

// The tools an automatic capture uses, tested before anything is mounted or
// captured, so that a missing parser cannot cost a whole capture: the capture
// tool (without it the kernel's trace events capture), and blkparse only
// where it converts the capture files.
// presence test (exit status 127: not found), message when missing
static const struct {
    const char* command;
    const char* missing;
} kCaptureTools[] = {
    {"blktrace >/dev/null 2>&1", "Please install blktrace 1.0.0"},
    {"blkparse -V </dev/null >/dev/null 2>&1", "Please install blkparse 1.0.0"},
};

bool DkmProfiler::checkIfToolIsInstalled(bool* noTracer) {
    *noTracer = false;
    bool all = true;
    for (const auto& tool : kCaptureTools) {
        if (&tool != &kCaptureTools[0] && (*noTracer || !dkm_auto_uses_blkparse())) break;
        int status = dkm_system.run_command(tool.command);
        if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == DKM_SHELL_NOT_FOUND) {
            if (&tool == &kCaptureTools[0]) {
                *noTracer = true;
                continue;
            }
            std::printf("%s\n", tool.missing);
            all = false;
        }
    }
    return all;
}

std::vector<std::string> dkm_listed_names(test1ParsedObject* po) {
    std::vector<std::string> names;
    for (U32 i = 0; i < po->getDevCount() && i < po->getDevList()->getCount(); ++i)
        names.push_back(po->getDevList()->get(static_cast<U8>(i))->substr(5));
    return names;
}

void DkmProfiler::reportKeptCaptureFiles(test1ParsedObject* po, const std::string& parseList) {
    std::string names;
    for (const std::string& file : dkm_capture_folder_files(captureFolder_, dkm_listed_names(po)))
        names += " " + file.substr(file.rfind('/') + 1);
    const std::string folder = captureFolder_.path;
    dkm_capture_folder_keep(&captureFolder_);
    if (names.empty()) return;
    std::string parse = parseList.substr(0, parseList.find_last_not_of(' ') + 1);
    std::string devices, sizes;
    for (U8 i = 0; i < po->getDevCount(); ++i) {
        devices += (i ? ":" : "") + *po->getDevList()->get(i);
        sizes += (i ? ":" : "") + *po->getDevSizeList()->get(i);
    }
    std::printf(
        "No profile was made: the capture files stay in the folder %s (%s); "
        "\"%s -D %s -CFG %s -SZ %s -T Linux -P /proc/partitions -I . -O <name>\" in that folder "
        "converts them later, as does \"blkparse -t %s\" with -I on its text\n",
        folder.c_str(), names.substr(1).c_str(), program_invocation_short_name, devices.c_str(),
        po->getCfgType().c_str(), sizes.c_str(), parse.c_str());
}

void DkmProfiler::cleanupTracefiles() {
    unmountOwnDebugfs();
    dkm_capture_folder_remove(&captureFolder_);
}
