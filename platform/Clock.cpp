/*
 * Answers time queries and sleeps from one process-wide source pointer, or from CLOCK_MONOTONIC
 * while it is null. The pointer is read afresh on each call and is not owned, so a source must
 * outlive every call that may still be using it.
 */
#include "Clock.h"

#include <atomic>
#include <ctime>
#include <cerrno>

namespace plat {

namespace {
std::atomic<ClockSource*> g_source{nullptr};

int64_t RealNowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void RealSleepUs(int64_t us) {
    if (us <= 0) return;
    timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
    // An interrupted sleep writes the time left back into ts, so the retry sleeps only the
    // remainder.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}
}  // namespace

void ClockSource::SleepUs(int64_t us) { RealSleepUs(us); }

void SetClockSource(ClockSource* src) { g_source.store(src, std::memory_order_release); }

bool ClockReplaced() { return g_source.load(std::memory_order_acquire) != nullptr; }

int64_t NowUs() {
    ClockSource* s = g_source.load(std::memory_order_acquire);
    return s ? s->NowUs() : RealNowUs();
}

int64_t NowMs() { return NowUs() / 1000; }

// The cast keeps the low 32 bits; unsigned subtraction still gives the right interval across a
// wrap: 5 - 4294967290 is 11.
uint32_t GetTickCount() { return static_cast<uint32_t>(NowMs()); }

void SleepMs(int64_t ms) {
    ClockSource* s = g_source.load(std::memory_order_acquire);
    if (s)
        s->SleepUs(ms * 1000);
    else
        RealSleepUs(ms * 1000);
}

int64_t ManualClock::NowUs() { return now_.load(); }
void ManualClock::SleepUs(int64_t us) { Advance(us); }
void ManualClock::Advance(int64_t us) { now_.fetch_add(us); }

}  // namespace plat
