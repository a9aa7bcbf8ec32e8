// Space-saving counter: a new process takes over the smallest slot once all
// are used, inheriting its count, so no frequent process is ever lost.
#include "top_processes.h"

#include <algorithm>

namespace inspect {
namespace {

// The NUL ends the pid, which is all digits, so pid 1 with name "2x" and pid 12 with name "x" get
// different keys.
std::string key_of(uint32_t pid, std::string_view name) {
    std::string key = std::to_string(pid);
    key += '\0';
    key.append(name.data(), name.size());
    return key;
}

}  // namespace

void top_processes::add(uint32_t pid, std::string_view name) {
    std::string key = key_of(pid, name);
    const auto it = index_.find(key);
    if (it != index_.end()) {
        ++slots_[it->second].ios;
        return;
    }
    if (slots_.size() < kSlots) {
        // Slots are never removed or moved, only overwritten, so the stored position stays right.
        index_.emplace(std::move(key), slots_.size());
        slots_.push_back({pid, std::string(name), 1});
        return;
    }
    const auto smallest =
        std::min_element(slots_.begin(), slots_.end(),
                         [](const process_count& a, const process_count& b) { return a.ios < b.ios; });
    // The old key is rebuilt from the slot, so this must come before the slot is overwritten.
    index_.erase(key_of(smallest->pid, smallest->name));
    // The newcomer takes over the slot's position and count: if the smallest had 7 I/Os, it starts
    // at 8.
    index_.emplace(std::move(key), static_cast<size_t>(smallest - slots_.begin()));
    *smallest = {pid, std::string(name), smallest->ios + 1};
    evicted_ = true;
}

std::vector<process_count> top_processes::top(size_t n) const {
    // Sorts a copy, because index_ refers to positions in slots_.
    std::vector<process_count> sorted = slots_;
    std::sort(sorted.begin(), sorted.end(), [](const process_count& a, const process_count& b) {
        return a.ios != b.ios ? a.ios > b.ios : a.pid < b.pid;
    });
    if (sorted.size() > n) sorted.resize(n);
    return sorted;
}

}  // namespace inspect
