// Wakes a line's thread that waits inside a command: a stop, a change of its call state or a
// hang-up request ends the wait at once, so that a waiting line sleeps instead of polling.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CallWake {
public:
    // The wakes so far; Wait returns once a wake comes after this mark.
    uint64_t Mark() const;
    // Until a wake after mark, or ms pass.
    void Wait(uint64_t mark, int ms) const;
    // Any thread.
    void Notify();

private:
    mutable std::mutex lock_;
    mutable std::condition_variable woken_;
    uint64_t mark_ = 0;
};
