#include "RecorderBuffers.h"

#include <cstring>

namespace media {

bool RecorderBuffers::Append(const uint8_t* bytes, int n) {
    if (n <= 0) return true;
    if (n > kBytes) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    Buffer* cur = &buf_[current_];
    // A buffer that the writer owns (full, waiting or being written) is never filled.
    if (cur->state.load(std::memory_order_acquire) == kFull || cur->used + n > kBytes) {
        Buffer& other = buf_[1 - current_];
        if (other.state.load(std::memory_order_acquire) != kEmpty) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        if (cur->state.load(std::memory_order_relaxed) != kFull) {
            cur->state.store(kFull, std::memory_order_release);  // hand it to the writer
        }
        current_ = 1 - current_;
        cur = &other;
        cur->used = 0;
    }
    std::memcpy(cur->data + cur->used, bytes, size_t(n));
    cur->used += n;
    cur->state.store(kFilling, std::memory_order_release);
    total_.fetch_add(uint32_t(n), std::memory_order_relaxed);
    return true;
}

int RecorderBuffers::WriteOneFull(const std::function<void(const uint8_t*, int)>& write) {
    Buffer* b = nullptr;
    if (buf_[0].state.load(std::memory_order_acquire) == kFull) {
        b = &buf_[0];
    } else if (buf_[1].state.load(std::memory_order_acquire) == kFull) {
        b = &buf_[1];
    } else {
        return 0;
    }
    int rc = 1;
    if (b->used <= 0) {
        rc = -10;
    } else {
        write(b->data, b->used);
    }
    b->used = 0;
    b->state.store(kEmpty, std::memory_order_release);  // now the working thread may reuse it
    return rc;
}

void RecorderBuffers::WriteRest(const std::function<void(const uint8_t*, int)>& write) {
    for (Buffer* b : {&buf_[1 - current_], &buf_[current_]}) {
        if (b->used > 0 && b->state.load(std::memory_order_acquire) != kEmpty) write(b->data, b->used);
        b->used = 0;
        b->state.store(kEmpty, std::memory_order_release);
    }
}

}  // namespace media
