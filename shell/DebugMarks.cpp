/*
 * Holds a small queue that posting threads fill under a lock and one consumer empties in a single
 * swap. An atomic flag for each line filters posts before the lock is taken. A mark counts as
 * pending from its first post until the consumer calls Applied, so taking the marks does not yet
 * end the busy state.
 */
#include "DebugMarks.h"

#include <algorithm>

namespace {
std::atomic<DebugMarks*> g_marks{nullptr};
}

DebugMarks* TheDebugMarks() { return g_marks.load(std::memory_order_acquire); }
void InstallDebugMarks(DebugMarks* marks) { g_marks.store(marks, std::memory_order_release); }

DebugMarks::DebugMarks(int lines)
    : lines_(std::max(lines, 0)), debugged_(std::make_unique<std::atomic<bool>[]>(static_cast<size_t>(lines_) + 1)) {}

void DebugMarks::SetDebugged(int line, bool on) {
    if (line >= 0 && line < lines_) debugged_[static_cast<size_t>(line)] = on;
}

bool DebugMarks::IsDebugged(int line) const {
    return line >= 0 && line < lines_ && debugged_[static_cast<size_t>(line)].load(std::memory_order_relaxed);
}

void DebugMarks::Post(const DebugMark& m) {
    if (!IsDebugged(m.line)) return;
    std::lock_guard<std::mutex> g(lock_);
    for (DebugMark& q : queue_) {
        // A merged post leaves pending_ alone: three posts for one line and kind give one queue
        // entry, one taken mark and one to subtract in Applied.
        if (q.line == m.line && q.inFunction == m.inFunction) {
            // A call's mark is kept until the mark after it knows about the call.
            q.index = m.index;
            q.prevWasCall = q.prevWasCall || m.prevWasCall;
            return;
        }
    }
    queue_.push_back(m);
    ++pending_;
}

std::vector<DebugMark> DebugMarks::Take() {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<DebugMark> out;
    out.swap(queue_);
    return out;
}
