// Table-driven parsing of one profile line: every field is read by its kind
// from the layout's field list and must be followed by its separator.
#ifndef VIEWER_LINE_FIELDS_H
#define VIEWER_LINE_FIELDS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dkm_profile_layout.h"

namespace inspect {

// One parsed field: `text` is its bytes (for quoted kinds without the
// quotes), `number` the value of the integer kinds, `real` of MB and QD.
// `column` is where the field starts in the line.
struct field_value {
    std::string_view text;
    size_t column = 0;
    int64_t number = 0;
    double real = 0.0;
};

// Why a line did not parse: field index, its column in the line, what the
// layout expects there and what the line holds.
struct field_error {
    size_t field = 0;
    size_t column = 0;
    std::string expected;
    std::string found;
};

// Parses `line` (its line feed removed) against `count` fields; the last
// field must end the line. False with `err` filled at the first mismatch.
bool parse_fields(std::string_view line, const dkm_field_layout* fields, size_t count, field_value* out,
                  field_error* err);

// Printable excerpt of text for a message: at most `max` bytes, quoted,
// control and zero bytes escaped; "end of line" when empty.
std::string excerpt(std::string_view text, size_t max = 24);

// What a field of this kind looks like, for messages.
const char* kind_description(dkm_field_kind kind);

}  // namespace inspect

#endif
