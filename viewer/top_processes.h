// The busiest processes of a stream of I/Os in fixed memory ("space-saving"
// counting): exact while at most kSlots distinct processes appear (the
// profiler itself tells at most 256 process ids apart); beyond that a count
// may be too high by at most (I/Os seen) / kSlots.
#ifndef VIEWER_TOP_PROCESSES_H
#define VIEWER_TOP_PROCESSES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace inspect {

struct process_count {
    uint32_t pid = 0;
    std::string name;
    uint64_t ios = 0;
};

class top_processes {
public:
    static constexpr size_t kSlots = 256;

    void add(uint32_t pid, std::string_view name);
    // The n largest counts, largest first (ties by pid).
    std::vector<process_count> top(size_t n) const;
    bool exact() const { return !evicted_; }

private:
    std::vector<process_count> slots_;
    std::unordered_map<std::string, size_t> index_;
    bool evicted_ = false;
};

}  // namespace inspect

#endif
