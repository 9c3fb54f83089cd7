#include "ChannelWake.h"

#include "Clock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace channelwake {
namespace {

struct Slot {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t mark = 0;
};

// Never destroyed: the stack may announce a change until the process ends.
Slot* SlotOf(int ch) {
    static Slot* slots = new Slot[kMaxChannel + 1];
    return ch >= 1 && ch <= kMaxChannel ? &slots[ch] : nullptr;
}

// A channel without a slot is read as often as lines always read theirs.
constexpr int kPollMs = 250;

}  // namespace

uint64_t Mark(int ch) {
    Slot* s = SlotOf(ch);
    if (!s) return 0;
    std::lock_guard<std::mutex> g(s->lock);
    return s->mark;
}

void Wait(int ch, uint64_t mark, int ms) {
    Slot* s = SlotOf(ch);
    if (!s) {
        plat::SleepMs(std::min(ms, kPollMs));
        return;
    }
    std::unique_lock<std::mutex> g(s->lock);
    s->changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return s->mark != mark; });
}

void Notify(int ch) {
    Slot* s = SlotOf(ch);
    if (!s) return;
    {
        std::lock_guard<std::mutex> g(s->lock);
        ++s->mark;
    }
    s->changed.notify_all();
}

}  // namespace channelwake
