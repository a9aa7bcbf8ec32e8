// Working state of one trace conversion: the record batch, the latency
// buckets, the process-id set, the device map and the trace line tokenizers.
#ifndef DKM_PROFILER_READER_PRIV_H
#define DKM_PROFILER_READER_PRIV_H

#include <cstdint>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "dkm_profiler_converter.h"
#include "dkm_types.h"
#include "ksq_globals.h"
#include "ksq_trace.h"
#include "ksq_types.h"

#define DKM_MAX_RECORDS 100             // records per batch handed to the writer
#define DKM_MAX_LATENCY_BUCKETS 10000   // latency table size; folded in half when full
#define DKM_LATENCY_FOLD_HALF 5000
#define DKM_LINE_BUF_SIZE 500           // one read takes at most 499 characters
#define DKM_ITEM_COUNT 65               // field buffers of one line
#define DKM_ITEM_SIZE 64                // 63 characters and the terminator
#define DKM_MAX_TRACE_PIDS 256          // process-id set capacity; 0 marks a free entry
#define DKM_THROTTLE_LINES 20000        // lines between two throttle pauses

// Gate a diagnostic message before its arguments are even evaluated: the line
// loop writes several level-4 messages per trace line.
#define DKM_TRACE(level, ...)                                                         \
    do {                                                                              \
        if ((dkm_globals.curr_log_mod & DKM_MOD_PROFILER) != 0 &&                     \
            dkm_globals.curr_log_level >= static_cast<U32>(level))                    \
            ksq_trace_msg(DKM_MOD_PROFILER, (level), __VA_ARGS__);                    \
    } while (0)

// Whether level-4 (detail) messages of the conversion reach the log.
static inline bool dkm_detail_logged() {
    return (dkm_globals.curr_log_mod & DKM_MOD_PROFILER) != 0 && dkm_globals.curr_log_level >= KSQ_LOG_DETAIL;
}

typedef char dkm_item_t[DKM_ITEM_SIZE];

// What a tokenizer made of one line.
typedef enum dkm_tokenize_result : S32 {
    DKM_TOKENIZE_RECORD = 0,      // batch slot `records` now holds a complete record
    DKM_TOKENIZE_NO_RECORD = -1,  // the line yields no record (it may have written into the slot)
    DKM_TOKENIZE_END = -2,        // the event section of the trace has ended: reading stops
} dkm_tokenize_result_t;

// A tokenizer fills batch slot `records` (0..99) from dkm_reader_line_buf and
// returns a dkm_tokenize_result_t value.
typedef S32 (*dkm_tokenizer_t)(U32 records, dkm_item_t* item, S32 line);

// ---- Token rules --------------------------------------------------------
typedef enum : int32_t {
    DKM_STRCMP = 0,       // equal to val
    DKM_STRDIG = 1,       // one decimal digit at position 0 (or 1 after a '-')
    DKM_STRXDIG = 2,      // hex digit after "0x", or at most 2 characters
    DKM_STRSTR = 3,       // val occurs in the token
    DKM_STRCHR = 4,       // val[0] occurs in the token
    DKM_STRCMP_FUNC = 5,  // fnc(token) == 0
} DKM_TOKEN_TYPE_T;

typedef S32 (*rule_type_func_t)(const char* token);

typedef struct dkm_tokenizer_rules {
    DKM_TOKEN_TYPE_T type;
    rule_type_func_t fnc;
    char val[32];
} dkm_tokenizer_rules_t;

#define DKM_BLKTRACE_RULES 12
#define DKM_XPERF_RULES 15
extern const dkm_tokenizer_rules_t dkm_blktrace_tokenizer_rules[DKM_BLKTRACE_RULES];
extern const dkm_tokenizer_rules_t dkm_xperf_tokenizer_rules[DKM_XPERF_RULES];

// Logs the rejection of a field (level 4); returns false.
bool dkm_rule_reject(const char* token, S32 line);

// Fields are a few characters long: plain loops beat library calls here.
static inline bool dkm_has_char(const char* text, char c) {
    for (; *text; ++text)
        if (*text == c) return true;
    return false;
}

static inline bool dkm_rule_accepts(const char* token, const dkm_tokenizer_rules_t& rule) {
    switch (rule.type) {
    case DKM_STRCMP:
        return std::strcmp(token, rule.val) == 0;
    case DKM_STRDIG: {
        // Only one character is examined: the first, or the second after a minus sign.
        size_t p = dkm_has_char(token, '-') ? 1 : 0;
        if (token[0] == '\0' || token[p] == '\0') return true;
        return token[p] >= '0' && token[p] <= '9';
    }
    case DKM_STRXDIG:
        return token[0] == '\0' || token[1] == '\0' || token[2] == '\0' ||
               std::isxdigit(static_cast<unsigned char>(token[2])) != 0;
    case DKM_STRSTR:
        return std::strstr(token, rule.val) != nullptr;
    case DKM_STRCHR:
        return dkm_has_char(token, rule.val[0]);
    case DKM_STRCMP_FUNC:
        return rule.fnc && rule.fnc(token) == 0;
    }
    return false;
}

// 0 when the field passes its rule, else -1 (logged at level 4). A missing
// field is rejected.
[[nodiscard]] static inline S32 token_validate(const char* token, S32 line, const dkm_tokenizer_rules_t& rule) {
    return token && dkm_rule_accepts(token, rule) ? 0 : (dkm_rule_reject(token, line), -1);
}
S32 blktrace_cmp_state_type(const char* token);
S32 blktrace_cmp_event_type(const char* token);
// Copies a field of `length` characters into an item buffer, keeping at most 63.
void dkm_copy_item_n(dkm_item_t item, const char* field, size_t length);
// What the field cutter does with whitespace inside a field.
enum class dkm_field_spaces { keep, drop };
// Cuts the next field at delim in place, treating a run of delimiters as one
// and skipping leading ones (strtok semantics without hidden state); with
// `drop` every whitespace character of the field is removed in the same pass.
// The field, its length in *length (when length is not nullptr); nullptr when
// no field is left.
char* dkm_cut_field(char** cursor, char delim, size_t* length, dkm_field_spaces spaces = dkm_field_spaces::drop);
// The decimal value of a whitespace-free field as atoll reads it (sign, then
// leading digits), saturating at the 64-bit limits.
S64 dkm_decimal(const char* text);
// A time stamp in seconds ("12.345678901") as nanoseconds, exactly: digits
// after the ninth decimal are ignored; saturates at the 64-bit limit.
U64 dkm_seconds_to_ns(const char* text);
// A time stamp in seconds ("12.345678901") as milliseconds: the value of
// (S64)(strtod(text) * 1000.0), computed without strtod where that is exact;
// saturates at the 64-bit limits (NaN gives the lower one).
S64 dkm_seconds_to_ms(const char* text);
// The same value for a text of `whole_digits` digits (value `whole`), a point
// and `frac_digits` digits (1 to 9, value `frac`), computed from the numbers;
// `text` is the whole time stamp, read with strtod where that is needed.
S64 dkm_seconds_parts_to_ms(S64 whole, int whole_digits, S64 frac, int frac_digits, const char* text);

[[nodiscard]] S32 blktrace_tokenize(U32 records, dkm_item_t* item, S32 line);
[[nodiscard]] S32 xperf_tokenize(U32 records, dkm_item_t* item, S32 line);

// ---- Device map ---------------------------------------------------------
// Two-level search tree: major links over distinct majors; the first node of
// a major heads a minor tree of all nodes sharing that major.
typedef struct dkm_prof_dev_map {
    U16 major_number;   // Linux major; Windows disk number
    U16 minor_number;   // Linux minor; 0 for Windows
    U32 dev_id;         // position in the request's device list
    struct dkm_prof_dev_map* major_rt;
    struct dkm_prof_dev_map* major_lt;
    struct dkm_prof_dev_map* minor_rt;
    struct dkm_prof_dev_map* minor_lt;
} dkm_prof_dev_map_t;

extern dkm_prof_dev_map_t* dkm_dev_map;

S32 add_dev_map(dkm_prof_dev_map_t* node);
// Maps (major, minor) to dev_id: 0, 10 when the pair is already mapped
// (logged, nothing inserted), 2 when memory ran out.
[[nodiscard]] S32 dkm_map_device(U32 major, U32 minor, U32 dev_id);
S32 dev_map_maj_insert(dkm_prof_dev_map_t** tree, dkm_prof_dev_map_t* node);
S32 dev_map_min_insert(dkm_prof_dev_map_t** tree, dkm_prof_dev_map_t* node);
// The dev_id, or -1 (counted in the account; "Empty search" logged once per device).
S32 get_dev_id(dkm_prof_dev_map_t** tree, U32 major_id, U32 minor_id);
// Lookup in dkm_dev_map without any log line or count: the dev_id or -1.
S32 dkm_dev_map_find(U32 major_id, U32 minor_id);
// Counts a line of a device outside the map; logs "Empty search" the first
// time the device is seen, and returns whether it was the first time.
bool dkm_dev_map_note_missing(U32 major_id, U32 minor_id);
void free_dev_map(dkm_prof_dev_map_t* root);
[[nodiscard]] S32 build_dev_map_linux(FILE* proc, char** dev_list, U32 num_devs);
[[nodiscard]] S32 build_dev_map_windows(char** dev_list, U32 num_devs);

// ---- Working state and line loop -----------------------------------------
extern dkm_io_record_t* dkm_io_record_list[DKM_MAX_RECORDS];
extern char dkm_reader_line_buf[DKM_LINE_BUF_SIZE];
extern dkm_latency_bucket_t* dkm_cpu_disk_latency[DKM_MAX_LATENCY_BUCKETS];
extern S32 dkm_latency_interval;          // seconds per bucket; doubled by every fold
extern U32 dkm_max_latency_bucket_used;   // highest bucket number computed for a completion
extern U64 dkm_delay_insert;              // µs of insert elapsed times since the last completion
extern U64 dkm_delay_dispath;             // µs of issue elapsed times since the last completion
extern U64 dkm_delay_disk_complete;       // µs of completion elapsed times since the last completion
extern S32 dkm_trace_pid[DKM_MAX_TRACE_PIDS];

// A completion (or the conversion's start) closes the latency interval: the
// delays gathered for it start again from 0.
static inline void dkm_reset_latency_delays() {
    dkm_delay_insert = 0;
    dkm_delay_dispath = 0;
    dkm_delay_disk_complete = 0;
}
extern DKM_PROFILER_MODE_T dkm_profiler_mode;
extern S32 dkm_trace_loop;                // 0: additional "_0" file, 1: main trace
extern float dkm_trace_file_end;          // bytes of the main trace (manual mode), for progress
extern S32 milisec;                       // throttle pause, ms every 20000 lines; 0 = none

// Pause used by the throttle; tests may replace it to count pauses.
extern void (*dkm_throttle_sleep)(S32 ms);

[[nodiscard]] S32 initialize_records();
void clear_record_list();
void free_record_list();
// Returns the conversion and the profile writer to the state a fresh process
// starts in: records, latency buckets, request table, device map and any
// unfinished profile released; counters, mode, pass, throttle, fast path and
// notice sink back to their initial values. Tests call it between cases.
void dkm_conversion_reset();
[[nodiscard]] S32 build_record_list(FILE* trace_fd, dkm_tokenizer_t tokenize);
void calc_progress(FILE* fd, float end);
void dump_dkm_iorec();

// ---- Latency buckets and process ids ---------------------------------------
void dkm_add_unique_trace_pid(S32 pid);
S32 dkm_get_total_trace_pid();
void dkm_latency_bucket_shrink();
// Bucket number for a completion at event second `second` (folding the table
// when it would exceed 9999); false when the bucket step must be skipped.
[[nodiscard]] bool dkm_latency_bucket_index(S64 second, U32* index);
// Number of buckets the latency section must hold: the highest bucket that
// received a completion plus one, or 0 when no completion was counted.
S32 dkm_latency_buckets_to_write();

#endif
