// Monotonic time for the whole code base: 32-bit millisecond ticks where scripts and wire
// formats see them, 64-bit microseconds inside. Tests replace the source to control time.
#pragma once
#include <atomic>
#include <cstdint>

namespace plat {

// A time source; NowUs() is monotonic microseconds from an arbitrary origin.
class ClockSource {
public:
    virtual ~ClockSource() = default;
    virtual int64_t NowUs() = 0;
    // Sleeps the calling thread; a manual clock may advance itself instead.
    virtual void SleepUs(int64_t us);
};

// Replaces the process clock (nullptr restores CLOCK_MONOTONIC). Not owned.
void SetClockSource(ClockSource* src);
// Whether a replaced clock is in use: a timed wait on real time would not pass its time then.
bool ClockReplaced();

int64_t NowUs();
int64_t NowMs();
uint32_t GetTickCount();   // wraps after ~49.7 days, like the original tick count
void SleepMs(int64_t ms);

// A clock that only moves when told; SleepUs advances it.
class ManualClock : public ClockSource {
public:
    explicit ManualClock(int64_t startUs = 1000000) : now_(startUs) {}
    int64_t NowUs() override;
    void SleepUs(int64_t us) override;
    void Advance(int64_t us);
private:
    std::atomic<int64_t> now_;
};

}  // namespace plat
