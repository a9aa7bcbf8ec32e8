// Collects and prints profile defects.
#include "defects.h"

#include <utility>

namespace inspect {

// Counts each defect added but keeps just the first kKept; format_defect turns one into a line of
// text, and print writes the kept ones in the order they were added.
void defect_list::add(uint64_t offset, std::string where, std::string expected, std::string found) {
    ++total_;
    if (kept_.size() < kKept)
        kept_.push_back({offset, std::move(where), std::move(expected), std::move(found)});
}

std::string format_defect(const defect& d) {
    return "byte " + std::to_string(d.offset) + ": " + d.where + ": expected " + d.expected + ", found " +
           d.found;
}

void defect_list::print(FILE* out) const {
    for (const defect& d : kept_) std::fprintf(out, "%s\n", format_defect(d).c_str());
    // With 130 defects, 100 are printed and this line reports 30 more.
    if (total_ > kept_.size())
        std::fprintf(out, "... and %zu further defects not shown\n", total_ - kept_.size());
}

}  // namespace inspect
