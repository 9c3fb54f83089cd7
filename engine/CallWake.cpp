/*
 * A mutex-guarded counter remembers wakes: on the real clock, a Notify that lands between Mark and
 * Wait still ends the wait, since the counts already differ.
 */
#include "CallWake.h"

#include "Clock.h"

#include <chrono>

uint64_t CallWake::Mark() const {
    std::lock_guard<std::mutex> g(lock_);
    return mark_;
}

void CallWake::Wait(uint64_t mark, int ms) const {
    if (ms <= 0) return;
    if (plat::ClockReplaced()) {
        // A test's clock: its time passes by sleeping on it.
        plat::SleepMs(ms);
        return;
    }
    std::unique_lock<std::mutex> g(lock_);
    woken_.wait_for(g, std::chrono::milliseconds(ms), [&] { return mark_ != mark; });
}

void CallWake::Notify() {
    {
        std::lock_guard<std::mutex> g(lock_);
        ++mark_;
    }
    woken_.notify_all();
}
