// Between the line threads and the debugger's pages: which lines a page shows, the statement
// marks the run loops request on every step, and the variable refresh a flow asks for when it
// stops at a break. Line threads only post here and never wait; the window thread takes what is
// pending on its timer and applies it to its widgets.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

struct DebugMark {
    int line = -1;
    int index = -1;
    bool inFunction = false;   // a statement of the current script function
    bool prevWasCall = false;  // the statement before it called a script function
};

class DebugMarks {
public:
    // Lines 0 .. lines-1; marks of other lines are dropped.
    explicit DebugMarks(int lines);
    void SetDebugged(int line, bool on);
    bool IsDebugged(int line) const;
    // Keeps the latest mark of each kind per line: a page shows only where the flow is now.
    void Post(const DebugMark& m);
    std::vector<DebugMark> Take();
    // Marks requested and not yet taken and applied (the pages' busy state).
    bool Busy() const { return pending_.load() > 0; }
    void Applied(size_t n) { pending_.fetch_sub(static_cast<int>(n)); }
    void RequestRefresh() { refresh_ = true; }
    bool TakeRefresh() { return refresh_.exchange(false); }

private:
    const int lines_;
    std::unique_ptr<std::atomic<bool>[]> debugged_;
    mutable std::mutex lock_;
    std::vector<DebugMark> queue_;
    std::atomic<int> pending_{0};
    std::atomic<bool> refresh_{false};
};

// The program's one instance while the window exists (null otherwise); the engine's host posts
// through it.
DebugMarks* TheDebugMarks();
void InstallDebugMarks(DebugMarks* marks);
