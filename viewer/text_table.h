// A plain-text table: a header row and rows of cells, the first column
// left-aligned and the others right-aligned, columns two blanks apart.
#ifndef VIEWER_TEXT_TABLE_H
#define VIEWER_TEXT_TABLE_H

#include <cstdint>
#include <string>
#include <vector>

namespace inspect {

class text_table {
public:
    explicit text_table(std::vector<std::string> header) : rows_{std::move(header)} {}
    void row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    std::string render() const;

private:
    std::vector<std::vector<std::string>> rows_;
};

// Number formatting shared by the text and HTML forms.
std::string fmt_int(uint64_t v);                // 1234567 -> "1,234,567"
std::string fmt_fixed(double v, int decimals);  // fixed decimals
std::string fmt_percent(double share);          // 0.123 -> "12.3 %"

}  // namespace inspect

#endif
