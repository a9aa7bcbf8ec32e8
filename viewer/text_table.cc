// Renders text tables and formats numbers for people.
#include "text_table.h"

#include <algorithm>
#include <cstdio>

namespace inspect {
namespace {

// Display width: UTF-8 continuation bytes take no column.
size_t width_of(const std::string& s) {
    size_t w = 0;
    // The two bytes of "é", C3 A9, masked with C0 give C0 and 80, so the sum is one column.
    for (unsigned char c : s) w += (c & 0xC0) != 0x80;
    return w;
}

}  // namespace

// Two passes: the first finds the widest cell of each column, the second pads to it. Rows may
// differ in length; a short row simply ends early.
std::string text_table::render() const {
    std::vector<size_t> widths;
    for (const auto& r : rows_) {
        if (widths.size() < r.size()) widths.resize(r.size(), 0);
        for (size_t i = 0; i < r.size(); ++i) widths[i] = std::max(widths[i], width_of(r[i]));
    }
    std::string out;
    for (const auto& r : rows_) {
        std::string line;
        for (size_t i = 0; i < r.size(); ++i) {
            // Cannot wrap below zero, as the first pass has measured this same cell.
            const std::string pad(widths[i] - width_of(r[i]), ' ');
            if (i > 0) line += "  ";
            line += i == 0 ? r[i] + pad : pad + r[i];
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

std::string fmt_int(uint64_t v) {
    std::string digits = std::to_string(v);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // True where the digits left are a multiple of three: 1234567 gets commas at i = 1 (6
        // left) and i = 4 (3 left).
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string fmt_fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string fmt_percent(double share) {
    return fmt_fixed(share * 100.0, 1) + " %";
}

}  // namespace inspect
