// Shared set-up of the fuzz targets: the conversion and the writer keep
// process-wide state for the one conversion a program run performs, while a
// fuzzer runs millions of inputs in one process. These helpers put that state
// back to a fresh process's between inputs and give the targets a private
// scratch folder.
#ifndef DKM_FUZZ_SUPPORT_H
#define DKM_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace dkmfuzz {

// Sends the program's own standard output (progress lines, notices) to
// /dev/null: the fuzzer reports on standard error.
void silenceStdout();

// Makes a private folder the current one for the life of the object: made
// once per process (in /dev/shm when there is one, so that profiles are
// written to memory) and removed when the process ends. The previous folder
// comes back afterwards: libFuzzer keeps relative paths of its own.
class InScratchDir {
public:
    InScratchDir();
    ~InScratchDir();
    InScratchDir(const InScratchDir&) = delete;
    InScratchDir& operator=(const InScratchDir&) = delete;

private:
    int previous_;
};

// The log, the writer, the conversion's working state and the cleanup flag
// as a fresh process has them; the record batch and the latency table stay
// allocated (zeroed) when they were.
void resetProcessState();

// The latency table, delay sums and process-id set back to their initial
// values (the line targets feed many lines through one table).
void resetLatencyState();

// Enables every diagnostic message up to level and sends them to /dev/null,
// so that each message is formatted with the input's fields.
void logToDevNull(unsigned level);

// A read stream over a copy of the input bytes, valid until the next call.
// The caller closes it.
FILE* openBytes(const uint8_t* data, size_t size);

// Writes bytes to path; false when that failed.
bool writeBytes(const std::string& path, const uint8_t* data, size_t size);

// Stops the run as a fuzzer finding when an expected property does not hold.
[[noreturn]] void fail(const char* what);

// The bytes of a file the target wrote or kept (a finding when it cannot be read).
std::string readAll(const char* path);

// A completed profile of `devices` devices: the header line and the VD lines
// lie inside their regions, the records begin behind them (a finding otherwise).
void checkProfile(const std::string& bytes, unsigned devices);

// A profile without its header's start and end times, which the writer reads from the clock.
std::string withoutClock(std::string bytes);

}  // namespace dkmfuzz

#endif
