// The two 2-second buffers between a recorder's working thread (which fills them once per
// frame) and its worker's buffer thread (which writes full ones to the file). They pass
// between the threads through their state values, without a lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

namespace media {

class RecorderBuffers {
public:
    static constexpr int kBytes = 16000;
    enum State : int { kEmpty = 0, kFilling = 1, kFull = 2 };

    // Working thread: appends one frame. When the current buffer cannot take it, the buffer is
    // handed to the writer and the other one becomes current, but only when that one is empty;
    // otherwise the frame is dropped and counted (a buffer that is full or still being written
    // is never reused). Returns false for a dropped frame.
    bool Append(const uint8_t* bytes, int n);

    // Buffer thread: writes one full buffer (the first of 0 and 1 that is full) with `write`
    // and empties it. 1 when one was written, 0 when none was full, -10 for a full buffer
    // without bytes (it is emptied).
    int WriteOneFull(const std::function<void(const uint8_t*, int)>& write);

    // After the working and buffer threads have let go: writes what remains, first the buffer
    // that is not current, then the current one.
    void WriteRest(const std::function<void(const uint8_t*, int)>& write);

    uint32_t Total() const { return total_.load(std::memory_order_relaxed); }
    uint32_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
    int StateOf(int i) const { return buf_[i].state.load(std::memory_order_acquire); }
    int Current() const { return current_; }

private:
    struct Buffer {
        uint8_t data[kBytes];
        int used = 0;
        std::atomic<int> state{kEmpty};
    };
    Buffer buf_[2];
    int current_ = 0;  // touched by the working thread only
    std::atomic<uint32_t> total_{0};
    std::atomic<uint32_t> dropped_{0};
};

}  // namespace media
