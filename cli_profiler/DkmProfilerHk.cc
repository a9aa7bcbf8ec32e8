// Small members of the profiler command: the trace description prompt, the
// capture tool test and the removal of capture files.
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "DkmProfilerCp.h"
#include "DkmSystem.h"
#include "ksq_trace.h"

#define DKM_DESC_MAX 255
#define DKM_SHELL_NOT_FOUND 127

bool dkm_debugfs_mounted_by_us = false;

void dkm_unmount_own_debugfs() {
    if (!dkm_debugfs_mounted_by_us) return;
    std::string umount = std::string("umount ") + dkm_system.debugfs_root + " >/dev/null 2>&1";
    (void)dkm_system.run_command(umount.c_str());
    dkm_debugfs_mounted_by_us = false;
}

void DkmProfiler::get_description(char* buffer) {
    std::fflush(stdout);  // the prompt has no line feed
    if (!std::fgets(buffer, DKM_DESC_MAX + 1, stdin) || buffer[0] == '\n')
        std::strcpy(buffer, "trace_file");
    ksq_trace_msg(DKM_MOD_PROFILER, 4, "Description Str    :%s\n", buffer);
    // The description becomes a double-quoted, comma-separated header field:
    // commas and quotes would break the line, so both become blanks.
    for (char* p = buffer + std::strlen(buffer); p >= buffer; --p) {
        if (*p == ',' || *p == '"') *p = ' ';
        else if (*p == '\n') *p = '\0';
    }
    buffer[DKM_DESC_MAX] = '\0';
}

bool DkmProfiler::checkIfToolIsInstalled() {
    int status = dkm_system.run_command("blktrace >/dev/null 2>&1");
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == DKM_SHELL_NOT_FOUND) {
        std::printf("Please install blktrace 1.0.0\n");
        return false;
    }
    return true;
}

void DkmProfiler::cleanupTracefiles(devList* vDevList, U32 devCount) {
    dkm_unmount_own_debugfs();
    // The names passed the capture device test: letters and digits only.
    for (U32 i = 0; i < devCount && i < vDevList->getCount(); ++i) {
        std::string name = vDevList->get(static_cast<U8>(i))->substr(5);
        std::string rm = "rm -fr " + name + ".blktrace*";
        (void)dkm_system.run_command(rm.c_str());
    }
}
