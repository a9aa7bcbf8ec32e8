// Failure codes shared by the capture driver, the conversion and the writer,
// with the one-line operator message of each.
#ifndef DKM_ERR_H
#define DKM_ERR_H

// Error convention of the shared infrastructure (common/, infra/include): 0 is
// success and the positive dkm_err_codes_t values below are the failures the
// capture, the conversion and the writer report; string helpers have no
// failure. The diagnostic log never reports a failed write; only opening it
// returns a result (0 or the failed open's errno). Nothing here prints on its
// own: the error line is printed by dkm_print_error_line when the command
// driver calls it.

#include <cstdint>
#include <cstdio>

// 0 is success and not an enumerator. Values are part of the operator's
// error line ("ERROR:DKM.v1.1.0200<code> <message>") and never change.
typedef enum : int32_t {
    DKM_ERR_INVALID_DEV_LIST = 1,
    DKM_ERR_INSUFFICIENT_MEMORY = 2,
    DKM_ERR_INVALID_TRACE_FILE = 3,
    DKM_ERR_INVALID_PROC_FILE = 4,
    DKM_ERR_READ_CONVERTER_FAILED = 5,
    DKM_ERR_WRITE_CONVERTER_FAILED = 6,
    DKM_ERR_OS_NOT_SUPPORTED = 7,
    DKM_ERR_EMPTY_TRACE_FILE = 8,
    DKM_ERR_EMPTY_PROC_FILE = 9,
    DKM_ERR_DUPLICATE_ENTRY = 10,
    DKM_ERR_INTERNAL_ERROR = 11,
    DKM_ERR_FILE_ERROR = 12,
    DKM_ERR_TRACE_HEADER_CORRUPTED = 13,
    DKM_ERR_TRACE_VD_HEADER_CORRUPTED = 14,
    DKM_ERR_DISK_NO_SPACE = 15,
    DKM_ERR_BAD_TRACE_FILE = 16,
    DKM_ERR_PARSER_FAILED = 17,
    DKM_ERR_ENGINE_FAILURE = 18,
    DKM_ERR_RUN_LIMIT_REACHED = 19,
    DKM_ERR_MAX_DFF_SUPPORT = 20,
    DKM_ERR_MAX_CAPACITY_SUPPORT = 21,
    DKM_ERR_SKIP_RUN = 22,
    DKM_ERR_CHECK_IO_ON_DEVICE = 23,
    DKM_ERR_CHECK_ROOT_PERMISSION = 24,
    DKM_ERR_VERSION_MISMATCH = 25,
    DKM_ERR_PROFILER_STOPPED = 26,
    DKM_ERR_ALREADY_ACTIVE_TRACE = 27,
    DKM_ERR_ABRUPT_CLEANUP_DONE = 28,
    DKM_ERR_TRACE_NAME = 29,
    DKM_ERR_INVALID_USER_INI = 30,
    DKM_ERR_FILE_DELETION_ERROR = 31,
    DKM_ERR_VARNEL_DAT_FILE_MISSING = 32,
    DKM_ERR_CORPT_VARNEL_DAT_FILE = 33,
    DKM_ERR_INVALID_DEV_CAPACITY_LIST = 34,
    DKM_ERR_MISSING_INI_FILE = 35,
    DKM_ERR_XPERF_INTERNAL = 36,
} dkm_err_codes_t;

// Fills the message table; calling it again changes nothing.
void dkm_init_errmsg_table();
// Test seam: empties the table again, as at start-up (ksq_infra_reset_for_test).
void dkm_clear_errmsg_table_for_test();
// The message of code (ending in its own line feed), or nullptr for codes
// without one, codes outside 0..499, and any code before the table is filled.
[[nodiscard]] const char* dkm_get_err_string(dkm_err_codes_t code);
// The operator's error line for code on out: "ERROR:DKM.v1.1.0200<code> "
// and the code's message (nothing for a code without one), then a line feed.
// As every message ends in its own line feed, an empty line follows.
void dkm_print_error_line(FILE* out, int code);

#endif
