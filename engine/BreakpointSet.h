// The commands a debugger stops at in one flow, by their index in the flow's command list. They
// belong to the debugger's view of a line, not to the compiled commands: lines that run the same
// commands each have their own. The debugger's thread changes the set while the line's thread
// reads it.
#pragma once
#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

class BreakpointSet {
public:
    BreakpointSet() = default;
    BreakpointSet(const BreakpointSet&) = delete;
    BreakpointSet& operator=(const BreakpointSet&) = delete;

    void Set(int index, bool on);
    // An empty set answers without its lock.
    bool Has(int index) const {
        return count_.load(std::memory_order_acquire) != 0 && HasLocked(index);
    }
    bool Empty() const { return count_.load(std::memory_order_acquire) == 0; }
    void Clear();
    // Forgets the breakpoints of the commands from index n on (commands dropped from the list).
    void DropFrom(int n);

private:
    bool HasLocked(int index) const;
    void Publish() { count_.store(indexes_.size(), std::memory_order_release); }
    mutable std::mutex lock_;
    std::vector<int> indexes_;   // sorted, each once
    std::atomic<size_t> count_{0};
};
