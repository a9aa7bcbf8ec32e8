// Operator messages of the failure codes, looked up when a command ends with a code.
#include <cstddef>

#include "dkm_err.h"
#include "dkm_version.h"

namespace {

// Entries per table: code 0..499. Codes without a row (0, 22, 28, 37..499)
// stay nullptr; the numbering is shared with tools outside this program, so
// unused codes keep their place.
constexpr int DKM_ERR_MSG_TBL_SIZE = 500;

struct dkm_err_msg_row {
    dkm_err_codes_t code;
    const char* text;  // ends in its own line feed; printed as is after the code
};

// Columns: code, message. Texts are static and never copied or released.
const dkm_err_msg_row DKM_ERR_MSG_ROWS[] = {
    {DKM_ERR_INVALID_DEV_LIST, "Invalid device list\n"},
    {DKM_ERR_INSUFFICIENT_MEMORY, "Insufficient memory\n"},
    {DKM_ERR_INVALID_TRACE_FILE, "Invalid trace file\n"},
    {DKM_ERR_INVALID_PROC_FILE, "Invalid proc file\n"},
    {DKM_ERR_READ_CONVERTER_FAILED, "Internal Error Reader\n"},
    {DKM_ERR_WRITE_CONVERTER_FAILED, "Internal Error Writer\n"},
    {DKM_ERR_OS_NOT_SUPPORTED, "Unsupported OS\n"},
    {DKM_ERR_EMPTY_TRACE_FILE, "Empty or Unsupported trace file\n"},
    {DKM_ERR_EMPTY_PROC_FILE, "Empty or Unsupported proc file\n"},
    {DKM_ERR_DUPLICATE_ENTRY, "proc file has duplicate entry\n"},
    {DKM_ERR_INTERNAL_ERROR, "Undefined Error\n"},
    {DKM_ERR_FILE_ERROR, "File Creation error\n"},
    {DKM_ERR_TRACE_HEADER_CORRUPTED, "Trace Header Corrupted\n"},
    {DKM_ERR_TRACE_VD_HEADER_CORRUPTED, "VD Header Corrupted\n"},
    {DKM_ERR_DISK_NO_SPACE, "No disk space\n"},
    {DKM_ERR_BAD_TRACE_FILE, "Bad trace File format\n"},
    {DKM_ERR_PARSER_FAILED, "Check User INI file\n"},
    {DKM_ERR_ENGINE_FAILURE, "Failed to start Engine\n"},
    {DKM_ERR_RUN_LIMIT_REACHED, "Unsupported Engine Parameter\n"},
    {DKM_ERR_MAX_DFF_SUPPORT, "User limit on no: of DFF reached \n"},
    {DKM_ERR_MAX_CAPACITY_SUPPORT, "Max Engine capacity exceeded\n"},
    {DKM_ERR_CHECK_IO_ON_DEVICE, "Check if IO is happening on device\n"},
    {DKM_ERR_CHECK_ROOT_PERMISSION, "Check for root permissions\n"},
    {DKM_ERR_VERSION_MISMATCH, "File Header is Corrupted\n"},
    {DKM_ERR_PROFILER_STOPPED, "Profiler Aborted\n"},
    {DKM_ERR_ALREADY_ACTIVE_TRACE, "Restart the tool \n"},
    {DKM_ERR_TRACE_NAME, "Output trace name invalid (max 64 characters. min 3 characters)\n"},
    {DKM_ERR_INVALID_USER_INI, "Invalid User INI file\n"},
    {DKM_ERR_FILE_DELETION_ERROR, "Error in file deletion\n"},
    {DKM_ERR_VARNEL_DAT_FILE_MISSING, "Cannot read varnel.dat !!! Program Exiting\n"},
    {DKM_ERR_CORPT_VARNEL_DAT_FILE, "Corrupted varnel.dat !!! Program Exiting\n"},
    {DKM_ERR_INVALID_DEV_CAPACITY_LIST, "Please enter valid device capacity in GB\n"},
    {DKM_ERR_MISSING_INI_FILE, "Missing INI file\n"},
    {DKM_ERR_XPERF_INTERNAL, "Xperf fails with some error in auto mode, run Xperf manually\n"},
};
static_assert(sizeof DKM_ERR_MSG_ROWS / sizeof DKM_ERR_MSG_ROWS[0] == 34,
              "codes 1..36 without 22 and 28 carry a message");

// Indexed by code; empty until dkm_init_errmsg_table fills it. Filled on the
// main thread before any other thread starts, read-only afterwards.
const char* DKM_ERR_MSG_TBL[DKM_ERR_MSG_TBL_SIZE];

}  // namespace

void dkm_init_errmsg_table() {
    for (const dkm_err_msg_row& row : DKM_ERR_MSG_ROWS) DKM_ERR_MSG_TBL[row.code] = row.text;
}

void dkm_clear_errmsg_table_for_test() {
    for (const char*& text : DKM_ERR_MSG_TBL) text = nullptr;
}

const char* dkm_get_err_string(dkm_err_codes_t code) {
    // Widen first: a code from outside the enumeration (negative, or 500 and
    // above) must not index the table.
    const long long index = static_cast<long long>(code);
    if (index < 0 || index >= DKM_ERR_MSG_TBL_SIZE) return nullptr;
    return DKM_ERR_MSG_TBL[index];
}

void dkm_print_error_line(FILE* out, int code) {
    const char* message = dkm_get_err_string(static_cast<dkm_err_codes_t>(code));
    (void)std::fprintf(out, "ERROR:DKM.v%d.%d.%d%d%d %s\n", DKM_VERSION_MAJOR, DKM_VERSION_MINOR,
                       DKM_VERSION_PATCH, DKM_VERSION_BUILD, code, message ? message : "");
}
