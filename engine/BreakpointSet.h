// The commands a debugger stops at in one flow, by their index in the flow's command list. They
// belong to the debugger's view of a line, not to the compiled commands: lines that run the same
// commands each have their own. The debugger's thread changes the set while the line's thread
// reads it. Every flow and script function has one and most never hold a breakpoint: the set is
// one pointer until its first breakpoint.
#pragma once
#include <atomic>
#include <memory>

class BreakpointSet {
public:
    BreakpointSet() = default;
    ~BreakpointSet();
    BreakpointSet(const BreakpointSet&) = delete;
    BreakpointSet& operator=(const BreakpointSet&) = delete;

    void Set(int index, bool on);
    // An empty set answers without a lock.
    bool Has(int index) const;
    bool Empty() const;
    void Clear();
    // Forgets the breakpoints of the commands from index n on (commands dropped from the list).
    void DropFrom(int n);

private:
    struct Indexes;
    // Made by the first Set and kept until the set goes.
    Indexes* Made();
    std::atomic<Indexes*> indexes_{nullptr};
};
