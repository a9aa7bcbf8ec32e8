// Cutting a trace line into fields in place, and reading numbers and time
// stamps from the fields.
#ifndef DKM_FIELD_CUT_H
#define DKM_FIELD_CUT_H

#include <cstddef>

#include "dkm_tokenizer.h"
#include "ksq_types.h"

// Copies a field of `length` characters into an item buffer, keeping at most 63.
void dkm_copy_item_n(dkm_item_t item, const char* field, size_t length);
// What the field cutter does with whitespace inside a field.
enum class dkm_field_spaces { keep, drop };
// Cuts the next field at delim in place, treating a run of delimiters as one
// and skipping leading ones (strtok semantics without hidden state); with
// `drop` every whitespace character of the field is removed in the same pass.
// The field, its length in *length (when length is not nullptr); nullptr when
// no field is left.
char* dkm_cut_field(char** cursor, char delim, size_t* length,
                    dkm_field_spaces spaces = dkm_field_spaces::drop);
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
// The same by strtod, for the time stamp blkparse prints for `seconds` and
// `nanos` (below 10^9): "seconds.nnnnnnnnn".
S64 dkm_stamp_text_to_ms(U64 seconds, U64 nanos);
// The same for that time stamp, its text made only where strtod must read
// it; inline, as it runs for most capture events, whose caller has the
// seconds already.
inline S64 dkm_stamp_split_to_ms(U64 seconds, U64 nanos) {
    const U64 ms = nanos / 1000000, rest = nanos % 1000000;
    if (seconds <= 999999 && rest > 0 && rest < 999999) return static_cast<S64>(seconds * 1000 + ms);
    return dkm_stamp_text_to_ms(seconds, nanos);
}
// The same for the time stamp of `ns` nanoseconds.
inline S64 dkm_stamp_ns_to_ms(U64 ns) {
    return dkm_stamp_split_to_ms(ns / 1000000000ull, ns % 1000000000ull);
}

#endif
