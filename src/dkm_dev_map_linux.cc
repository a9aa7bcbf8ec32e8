// Builds the device map from a copy of /proc/partitions: a header line
// ("major minor  #blocks  name"), an empty line, then one line per block
// device with four blank-separated columns: major, minor, size in KiB, name.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "dkm_conversion_log.h"
#include "dkm_conversion_state.h"
#include "dkm_dev_map.h"
#include "dkm_err.h"
#include "dkm_field_cut.h"
#include "dkm_parser_cmn.h"

#define DKM_PROC_COLUMNS 4
#define DKM_PROC_COLUMN_SIZE 32  // 31 characters and the terminator
#define DKM_PROC_NAME_COLUMN 3

typedef char dkm_proc_columns_t[DKM_PROC_COLUMNS][DKM_PROC_COLUMN_SIZE];

static S32 internal_failure(bool read_error) {
    if (read_error) DKM_TRACE(KSQ_LOG_FAILURE, "Error while reading /proc/partitions\n");
    DKM_TRACE(KSQ_LOG_FAILURE, "Encountered Internal Failure\n");
    return DKM_ERR_READ_CONVERTER_FAILED;
}

// Splits one data line into the columns. Columns beyond the fourth are
// ignored; columns a short line lacks stay empty. False on a malformed
// number column (it must begin with a decimal digit).
static bool read_columns(char* first, char** cursor, dkm_proc_columns_t cols) {
    std::memset(cols, 0, sizeof(dkm_proc_columns_t));
    char* token = first;
    for (int j = 0; token; ++j, token = dkm_cut_field(cursor, ' ', nullptr, dkm_field_spaces::keep)) {
        if (j >= DKM_PROC_COLUMNS) continue;
        dkm_trim(token);
        dkm_rtrim(token);
        if (j != DKM_PROC_NAME_COLUMN && token[0] && !std::isdigit(static_cast<unsigned char>(token[0])))
            return false;
        std::strncpy(cols[j], token, DKM_PROC_COLUMN_SIZE - 1);
    }
    return true;
}

// Maps the line's device when its name is one of the first `compare` names.
// False only when memory ran out.
static bool map_name(const dkm_proc_columns_t cols, char** dev_list, U32 compare, U32* matched) {
    for (U32 i = 0; i < compare; ++i) {
        if (std::strcmp(dev_list[i], cols[DKM_PROC_NAME_COLUMN]) != 0) continue;
        ++*matched;  // counts even when the pair turns out to be a duplicate
        U32 major = static_cast<U32>(std::atoi(cols[0])) & 0xFFFF;
        U32 minor = static_cast<U32>(std::atoi(cols[1])) & 0xFFFF;
        S32 result = dkm_map_device(major, minor, i);
        if (result == DKM_ERR_INSUFFICIENT_MEMORY) return false;
        if (result == 0)
            DKM_TRACE(KSQ_LOG_DETAIL, "major %d minor %d dev %s dev_id %d\n", static_cast<int>(major),
                      static_cast<int>(minor), dev_list[i], static_cast<int>(i));
        return true;
    }
    return true;
}

S32 build_dev_map_linux(FILE* proc, char** dev_list, U32 num_devs) {
    dkm_proc_columns_t cols;
    U32 matched = 0;
    while (std::fgets(dkm_reader_line_buf, DKM_LINE_BUF_SIZE, proc)) {
        DKM_TRACE(KSQ_LOG_DETAIL, "gets() Buf %s\n", dkm_reader_line_buf);
        char* cursor = dkm_reader_line_buf;
        char* first = dkm_cut_field(&cursor, ' ', nullptr, dkm_field_spaces::keep);
        if (!first || std::strcmp(first, "\n") == 0 || std::strcmp(first, "major") == 0) continue;
        if (!read_columns(first, &cursor, cols)) return internal_failure(true);
        if (num_devs == 0) {
            DKM_TRACE(KSQ_LOG_DETAIL, " No more devs to parse\n");
            return 0;
        }
        // Once every name has been matched, only the first name is compared.
        if (!map_name(cols, dev_list, matched == num_devs ? 1 : num_devs, &matched))
            return internal_failure(false);
    }
    if (matched > 0 && matched < num_devs)
        DKM_TRACE(KSQ_LOG_PROGRESS, "One or more devices in the list is invalid\n");
    if (matched == 0) {
        DKM_TRACE(KSQ_LOG_FAILURE, "All invalid devices.. Cannot proceed\n");
        return DKM_ERR_INVALID_DEV_LIST;
    }
    return 0;
}
