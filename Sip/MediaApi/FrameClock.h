// The wall clock of a stream that acts once per frame whatever its sources do (a channel's RTP
// sender, a recorder): the frame slots that have come due since its first frame and those the
// stream has used. The first slot begins half a frame before the first call, so ticks that come
// a few milliseconds early or late still find one slot due each.
#pragma once
#include <cstdint>

class TagFrameClock {
public:
    explicit TagFrameClock(int frameSamples) : frameUs_(int64_t(frameSamples > 0 ? frameSamples : 160) * 125) {}

    // Slots due at nowUs (microseconds) that have not been used; the first call starts the clock.
    int64_t Owed(int64_t nowUs) {
        if (startUs_ < 0) startUs_ = nowUs - frameUs_ / 2;
        const int64_t due = nowUs < startUs_ ? 0 : (nowUs - startUs_) / frameUs_ + 1;
        return due > used_ ? due - used_ : 0;
    }
    void Use(int64_t slots = 1) { used_ += slots; }
    int64_t Used() const { return used_; }
    int64_t FrameUs() const { return frameUs_; }

private:
    int64_t frameUs_;
    int64_t startUs_ = -1;
    int64_t used_ = 0;
};
