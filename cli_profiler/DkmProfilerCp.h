// The profiler command's processor: checks the options as a whole, fills the
// conversion request and runs a manual conversion or an automatic capture.
#ifndef DKM_PROFILER_CP_H
#define DKM_PROFILER_CP_H

// Error convention of the profiler command. Its front-end units (scanner,
// grammar, option parser) follow the framework's: -1 or none, after their own
// message. The driver's, capture's and request's steps return 0 or a positive
// dkm_err_codes_t value, and only commonExit turns a code into the operator's
// error line (dkm_print_error_line), once per command; -1 from a step means a
// refusal that has printed its own message, or none. Checks return bool (true:
// passed); builders return false or none when memory ran out.

#include <string>
#include <vector>

#include "ArrayList.h"
#include "DkmCaptureFolder.h"
#include "DkmFreeSpace.h"
#include "KsqCliCommandProcessor.h"
#include "dkm_profiler_converter.h"
#include "ksq_types.h"

class test1ParsedObject;

// Phase of the command driver; informational (log and getter only).
typedef enum {
    DKM_PROF_STATE_AUTO_LAUNCH_INIT = 0,
    DKM_PROF_STATE_AUTO_BTRACE_DELAY_START = 1,
    DKM_PROF_STATE_AUTO_BTRACE_RUNNING = 2,
    DKM_PROF_STATE_AUTO_BTRACE_STOPPING = 3,
    DKM_PROF_STATE_AUTO_XPERF_DELAY_START = 4,  // automatic capture exists for Linux only
    DKM_PROF_STATE_AUTO_XPERF_RUNNING = 5,
    DKM_PROF_STATE_AUTO_XPERF_WAITING = 6,
    DKM_PROF_STATE_AUTO_XPERF_STOPPING = 7,
    DKM_PROF_STATE_MANUAL_TRACING = 8,
    DKM_PROF_STATE_TRACING_DONE = 9,
} DKM_PROF_CLI_STATE_T;

// The conversion request of the running command; the capture thread writes
// its start time through it.
extern dkm_converter_inp_t* inp;
extern DKM_PROF_CLI_STATE_T dkmCurrentState;

class DkmProfiler : public KsqCliCommandProcessor {
public:
    DkmProfiler() = default;
    ~DkmProfiler() override = default;

    // Creation method for the processor registry; it passes controller type 0.
    [[nodiscard]] static DkmProfiler* create(U16 controllerType);
    // A new list (owned by the caller) of the command token ids 1, 4 and 13.
    [[nodiscard]] static TokenIdList* getSupportedTokenId();

    // 0 on success, a positive dkm_err_codes_t value after the error line,
    // or -1 after a refusal that printed its own message (or none).
    int process(KsqCliParsedObject* parsedObjectPtr) override;

    // The steps of process that neither read a trace nor run a command, for
    // callers that check a command without running it. prepare: the option
    // checks, the request and the output name; true when the command may run,
    // otherwise *result holds what process returns (the request released).
    [[nodiscard]] bool prepare(KsqCliParsedObject* parsedObjectPtr, int* result);
    // The device names and sizes of the mode the command selects, into the
    // request: 0 or an error code.
    [[nodiscard]] int fillDevices(test1ParsedObject* po);
    // The common exit: the error or success line, the request released.
    [[nodiscard]] int commonExit(int result);

    void setDkmCurrentState(DKM_PROF_CLI_STATE_T state);
    DKM_PROF_CLI_STATE_T getDkmCurrentState();

    // Reads the operator's one-line description into buffer (256 bytes): the
    // line terminator (LF or CR LF) dropped, commas, quotes and every other
    // control character turned into blanks.
    void get_description(char* buffer);
    // False when the shell cannot find the parser `blkparse` where it converts
    // the capture, after its message.
    // Without blktrace the capture goes through the kernel's trace events:
    // *noTracer is set instead of a message.
    [[nodiscard]] bool checkIfToolIsInstalled(bool* noTracer);
    // Unmounts the debug file system if this run mounted it, and removes the
    // capture's folder with the capture files in it.
    void cleanupTracefiles();

private:
    // Mounts debugfs unless a debugfs is mounted there already: 0 or 11.
    [[nodiscard]] int mountDebugfs();
    // Unmounts the debug file system if this command mounted it.
    void unmountOwnDebugfs();
    [[nodiscard]] int runManual(test1ParsedObject* po);
    [[nodiscard]] int runAutomatic(test1ParsedObject* po);
    [[nodiscard]] int convertCapture(const std::string& parseList);
    [[nodiscard]] int captureAndConvert(test1ParsedObject* po, const std::string& captureList,
                                        const std::string& parseList);
    // After a capture that gave no profile: one line naming the capture's
    // folder, the capture files that stay in it and how to convert them later.
    void reportKeptCaptureFiles(test1ParsedObject* po, const std::string& parseList);
    // The capture through the kernel's block trace events, converted as it
    // runs; `why` (one line on standard output) says why this path captures,
    // `announce`: whether the capture's start is still to be announced.
    [[nodiscard]] int captureLive(test1ParsedObject* po, const std::string& why, bool announce);

    // Set when this command mounted the debug file system: only a mount the
    // profiler made itself is ever unmounted (an existing one is someone else's).
    bool debugfsMountedByUs_ = false;
    // Whether the profile's file system has more free space than the reserve
    // (after the refusal when not).
    [[nodiscard]] bool freeSpaceAllowsCapture(test1ParsedObject* po);

    // The folder of a blktrace capture, while it has one.
    dkm_capture_folder_t captureFolder_;
    // The reserve of free space the capture and its conversion keep.
    dkm_free_space_t freeSpace_;
};

// Automatic mode converts its capture files itself; with this environment
// variable set (to anything but "" or "0") it runs `blkparse -t` on them and
// converts its text read through a pipe, as it used to.
#define DKM_USE_BLKPARSE_ENV "ZELVO_USE_BLKPARSE"
bool dkm_auto_uses_blkparse();

// The name an automatic capture gives the device at path, into *name: the
// kernel name behind "/dev/", at most DKM_AUTO_NAME_MAX characters. 0 or an
// error code (a path that is not "/dev/" followed by letters and digits: 1).
[[nodiscard]] int dkm_capture_device_name(const std::string& path, std::string* name);

// The kernel names of the listed devices (their paths without "/dev/"), in order.
std::vector<std::string> dkm_listed_names(test1ParsedObject* po);

#endif
