// Reads the fields of one profile line by the kinds of the layout's field
// lists: signed decimal integers, quoted text, single quoted characters, the
// word Reserved, megabyte columns and queue depths.
#include "line_fields.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace inspect {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Length of a "[-]digits" prefix of s as printf writes it, whose value fits
// [lo, hi]; 0 when none.
size_t scan_integer(std::string_view s, int64_t lo, int64_t hi, int64_t* value) {
    size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
    const bool negative = i == 1;
    const size_t first = i;
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? static_cast<uint64_t>(-(lo + 1)) + 1 : static_cast<uint64_t>(hi);
    while (i < s.size() && is_digit(s[i])) {
        const uint64_t digit = static_cast<uint64_t>(s[i] - '0');
        if (magnitude > (limit - digit) / 10) return 0;  // out of range
        magnitude = magnitude * 10 + digit;
        ++i;
    }
    // printf writes no leading zeros and no "-0".
    if (i == first || (s[first] == '0' && (i - first > 1 || negative))) return 0;
    *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return i;
}

// Length of "[-]digits.d{decimals}" at the start of s; 0 when none.
size_t scan_fixed(std::string_view s, size_t decimals, double* value) {
    size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
    const size_t first = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == first || i >= s.size() || s[i] != '.') return 0;
    ++i;
    for (size_t d = 0; d < decimals; ++d, ++i)
        if (i >= s.size() || !is_digit(s[i])) return 0;
    *value = std::strtod(std::string(s.substr(0, i)).c_str(), nullptr);
    return i;
}

// A "%30.2f" column: blanks, then the number, 30 characters together unless
// the number alone is wider.
size_t scan_mb(std::string_view s, double* value) {
    size_t blanks = 0;
    while (blanks < s.size() && s[blanks] == ' ') ++blanks;
    const size_t len = scan_fixed(s.substr(blanks), 2, value);
    if (len == 0) return 0;
    if (blanks + len != 30 && !(blanks == 0 && len > 30)) return 0;
    return blanks + len;
}

// Quoted text ending at the quote at `close`, when a separator (or the end
// of the line, for a last field) follows it.
bool text_ends_at(std::string_view s, size_t close, std::string_view after, bool last) {
    const std::string_view rest = s.substr(close + 1);
    return last ? rest.empty() : rest.substr(0, after.size()) == after;
}

// Length of the field of `kind` at the start of s; 0 when s does not hold
// one. Quoted text is read by the line parser, which chooses its end.
size_t scan_field(std::string_view s, const dkm_field_layout& layout, field_value* v) {
    switch (layout.kind) {
        case dkm_field_kind::kS32:
            return scan_integer(s, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                                &v->number);
        case dkm_field_kind::kS64:
            return scan_integer(s, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                                &v->number);
        case dkm_field_kind::kTEXT:  // the caller picks the closing quote
            return 0;
        case dkm_field_kind::kCHAR:
            if (s.size() < 3 || s[0] != '"' || s[2] != '"') return 0;
            v->text = s.substr(1, 1);
            return 3;
        case dkm_field_kind::kWORD: {
            const std::string_view word = DKM_PROFILER_RESERVED_TEXT;
            if (s.substr(0, word.size()) != word) return 0;
            v->text = word;
            return word.size();
        }
        case dkm_field_kind::kMB:
            return scan_mb(s, &v->real);
        case dkm_field_kind::kQD:
            return scan_fixed(s, 6, &v->real);
    }
    return 0;
}

}  // namespace

const char* kind_description(dkm_field_kind kind) {
    switch (kind) {
        case dkm_field_kind::kS32:
            return "a 32-bit decimal integer";
        case dkm_field_kind::kS64:
            return "a 64-bit decimal integer";
        case dkm_field_kind::kTEXT:
            return "a text in double quotes";
        case dkm_field_kind::kCHAR:
            return "one character in double quotes";
        case dkm_field_kind::kWORD:
            return "the word " DKM_PROFILER_RESERVED_TEXT;
        case dkm_field_kind::kMB:
            return "megabytes with two decimals, right-aligned in 30 characters";
        case dkm_field_kind::kQD:
            return "a number with six decimals";
    }
    return "a field";
}

std::string excerpt(std::string_view text, size_t max) {
    if (text.empty()) return "end of line";
    std::string out = "\"";
    for (size_t i = 0; i < text.size() && i < max; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > max) out += "...";
    return out + "\"";
}

namespace {

struct line_parse {
    std::string_view line;
    const dkm_field_layout* fields;
    size_t count;
    field_value* out;
    field_error* err;
    bool failed = false;  // err holds the first failure

    bool fail(size_t f, size_t pos, std::string expected, std::string found) {
        if (!failed) *err = {f, pos, std::move(expected), std::move(found)};
        failed = true;
        return false;
    }

    // The separator after field f ending at pos, then the fields after it.
    bool rest_from(size_t f, size_t pos) {
        const bool last = f + 1 == count;
        // The last field's separator is the line feed, already taken off.
        const std::string_view sep = last ? std::string_view() : std::string_view(fields[f].sep);
        if (line.substr(pos, sep.size()) != sep || (last && pos != line.size()))
            return fail(f, pos, last ? "the end of the line" : "\"" + std::string(sep) + "\" after the field",
                        excerpt(line.substr(pos)));
        return last || fields_from(f + 1, pos + sep.size());
    }

    // Quoted text is not escaped in the profile: a quote followed by the
    // separator may be inside the text, so each such quote is tried as the
    // end until the rest of the line parses.
    bool text_from(size_t f, size_t pos) {
        const std::string_view s = line.substr(pos);
        const bool last = f + 1 == count;
        if (s.empty() || s[0] != '"')
            return fail(f, pos, kind_description(dkm_field_kind::kTEXT), excerpt(s));
        for (size_t q = s.find('"', 1); q != std::string_view::npos; q = s.find('"', q + 1)) {
            if (!text_ends_at(s, q, fields[f].sep, last)) continue;
            out[f].text = s.substr(1, q - 1);
            out[f].column = pos;
            if (rest_from(f, pos + q + 1)) return true;
        }
        return fail(f, pos, kind_description(dkm_field_kind::kTEXT), excerpt(s));
    }

    bool fields_from(size_t f, size_t pos) {
        if (fields[f].kind == dkm_field_kind::kTEXT) return text_from(f, pos);
        const std::string_view rest = line.substr(pos);
        const size_t len = scan_field(rest, fields[f], &out[f]);
        if (len == 0) return fail(f, pos, kind_description(fields[f].kind), excerpt(rest));
        out[f].column = pos;
        if (fields[f].kind != dkm_field_kind::kCHAR) out[f].text = rest.substr(0, len);
        return rest_from(f, pos + len);
    }
};

}  // namespace

bool parse_fields(std::string_view line, const dkm_field_layout* fields, size_t count, field_value* out,
                  field_error* err) {
    line_parse p{line, fields, count, out, err};
    return count == 0 ? line.empty() : p.fields_from(0, 0);
}

}  // namespace inspect
