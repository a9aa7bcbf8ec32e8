// Shared set-up for conversion tests: a request over named devices, run in a
// scratch folder, and a reader of the resulting profile's regions.
#ifndef DKM_CONVERSION_FIXTURE_H
#define DKM_CONVERSION_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dkm_profiler_converter.h"
#include "test_support.h"

namespace dkmtest {

// The regions of a profile file, split at the offsets its header line gives.
struct Profile {
    std::string bytes;
    std::string header;                // header line without its line feed
    std::vector<std::string> vdLines;  // without line feeds
    std::vector<std::string> records;  // without line feeds
    std::vector<std::string> latency;  // without line feeds
    std::vector<std::string> headerFields;
};

Profile parseProfile(const std::string& bytes, int devices);
std::vector<std::string> splitFields(const std::string& line);  // at ", "
// What dkm_account_print_warnings prints.
std::string accountWarnings();
// What dkm_account_print_reason prints.
std::string accountReason();

// A conversion request whose buffers live as long as the object.
class Request {
public:
    Request(const std::vector<std::string>& devices, const std::vector<int>& sizes, DKM_OS_TYPE_T os);
    dkm_converter_inp_t* get() { return &inp_; }
    void setTrace(const std::string& path);
    void setProc(const std::string& path);
    void setOutput(const std::string& path);

private:
    dkm_converter_inp_t inp_{};
    std::vector<std::string> names_;
    std::vector<char*> devPtrs_;
    std::vector<char> nameBufs_;
    char trace_[DKM_PATH_SIZE]{};
    char proc_[DKM_PATH_SIZE]{};
    char output_[DKM_PATH_SIZE + 3]{};
};

// Puts the process-wide log, writer, conversion and cleanup state back to
// where a fresh process starts, and enters a scratch folder for the test.
class ConversionTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    TempDir dir_;
    std::string oldCwd_;
};

}  // namespace dkmtest

#endif
