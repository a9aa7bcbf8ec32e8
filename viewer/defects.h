// Defects found in a profile: where (byte offset, region and field), what
// the layout expects and what the file holds; printed one per line.
#ifndef VIEWER_DEFECTS_H
#define VIEWER_DEFECTS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace inspect {

struct defect {
    uint64_t offset;
    std::string where;  // region and field
    std::string expected;
    std::string found;
};

// Keeps the first kKept defects and counts the rest: a shifted region can
// make every following line wrong, and one screen of them says enough.
class defect_list {
public:
    static constexpr size_t kKept = 100;

    void add(uint64_t offset, std::string where, std::string expected, std::string found);
    size_t count() const { return total_; }
    const std::vector<defect>& kept() const { return kept_; }
    // "byte N: where: expected X, found Y" per defect, then a line for those not kept.
    void print(FILE* out) const;

private:
    std::vector<defect> kept_;
    size_t total_ = 0;
};

std::string format_defect(const defect& d);

}  // namespace inspect

#endif
