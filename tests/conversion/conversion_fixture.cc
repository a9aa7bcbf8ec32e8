// Shared set-up for conversion tests (see conversion_fixture.h).
#include "conversion/conversion_fixture.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dkm_conversion_state.h"
#include "dkm_trace_account.h"
#include "ksq_cli_exit_criteria.h"
#include "ksq_reset.h"
#include "ksq_trace.h"

namespace dkmtest {

// Splits only at a comma followed by a space; a comma alone stays in its field. The result has at
// least one field: an empty line gives one empty string, and a trailing separator gives an empty
// last field.
std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t pos; (pos = line.find(", ", start)) != std::string::npos; start = pos + 2)
        out.push_back(line.substr(start, pos - start));
    out.push_back(line.substr(start));
    return out;
}

// Returns only lines that end in a line feed, so text after the last one is dropped and an empty
// region gives no lines.
static std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t pos; (pos = text.find('\n', start)) != std::string::npos; start = pos + 1)
        out.push_back(text.substr(start, pos - start));
    return out;
}

// Returns what it could read: without a line feed only `bytes` is set, and with a short header the
// regions stay empty. An offset that is no number, or lies beyond the file, makes the standard
// library throw.
Profile parseProfile(const std::string& bytes, int devices) {
    Profile p;
    p.bytes = bytes;
    size_t eol = bytes.find('\n');
    if (eol == std::string::npos) return p;
    p.header = bytes.substr(0, eol);
    p.headerFields = splitFields(p.header);
    // Guards the field accesses below, the highest of which is index 14.
    if (p.headerFields.size() < 22) return p;
    size_t vdOffset = std::stoull(p.headerFields[4]);
    size_t eventOffset = std::stoull(p.headerFields[6]);
    size_t latencyOffset = std::stoull(p.headerFields[14]);
    std::string vd = bytes.substr(vdOffset, eventOffset - vdOffset);
    // The device region is padded, so its text ends at the first zero byte, or at the region's end
    // if there is none.
    p.vdLines = linesOf(vd.substr(0, vd.find('\0')));
    // A wrong device count empties the list, so that a test sees no lines instead of misleading
    // ones.
    if (static_cast<int>(p.vdLines.size()) != devices) p.vdLines.clear();
    p.records = linesOf(bytes.substr(eventOffset, latencyOffset - eventOffset));
    p.latency = linesOf(bytes.substr(latencyOffset));
    return p;
}

// All names share one buffer, sized before the first pointer into it is taken and not resized
// afterwards, so the pointers stay valid. A device without a size gets 100.
Request::Request(const std::vector<std::string>& devices, const std::vector<int>& sizes, DKM_OS_TYPE_T os)
    : names_(devices), nameBufs_(devices.size() * DKM_DEV_NAME_SIZE, '\0') {
    for (size_t i = 0; i < devices.size(); ++i) {
        char* buf = &nameBufs_[i * DKM_DEV_NAME_SIZE];
        std::strncpy(buf, devices[i].c_str(), DKM_DEV_NAME_SIZE - 1);
        devPtrs_.push_back(buf);
        inp_.dev_size_list[i] = i < sizes.size() ? sizes[i] : 100;
    }
    // Taken after the loop because `push_back` may move the pointer array.
    inp_.dev_list = devPtrs_.empty() ? nullptr : devPtrs_.data();
    inp_.dev_num = static_cast<U32>(devices.size());
    inp_.os = os;
    inp_.cpu = 0;
    inp_.start_time = inp_.end_time = 1700000000;
    std::strcpy(inp_.desc_value, "test trace");
    std::strcpy(inp_.cfg_type, "san");
    setOutput("profile");
}

void Request::setTrace(const std::string& path) {
    std::strncpy(trace_, path.c_str(), DKM_PATH_SIZE - 1);
    inp_.in_trace = trace_;
}

void Request::setProc(const std::string& path) {
    std::strncpy(proc_, path.c_str(), DKM_PATH_SIZE - 1);
    inp_.proc_info = proc_;
}

void Request::setOutput(const std::string& path) {
    // `strncpy` fills only the first DKM_PATH_SIZE - 1 bytes; this also clears the extra bytes at
    // the end.
    std::memset(output_, 0, sizeof output_);
    std::strncpy(output_, path.c_str(), DKM_PATH_SIZE - 1);
    inp_.trace_name = output_;
}

namespace {

// What `print` writes to a stream.
std::string printed(void (*print)(FILE*)) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    print(out);
    (void)std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

}  // namespace

std::string accountWarnings() {
    return printed(dkm_account_print_warnings);
}

std::string accountReason() {
    return printed(dkm_account_print_reason);
}

// The old folder is saved before the move, because `TearDown` must leave the scratch folder before
// `dir_` is destroyed.
void ConversionTest::SetUp() {
    char cwd[PATH_MAX];
    oldCwd_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
    ASSERT_EQ(0, chdir(dir_.path().c_str()));
    ksq_infra_reset_for_test();
    dkm_conversion_reset();
}

void ConversionTest::TearDown() {
    ksq_infra_reset_for_test();
    dkm_conversion_reset();
    (void)!chdir(oldCwd_.c_str());
}

}  // namespace dkmtest
