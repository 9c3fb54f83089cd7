// A call type or call state byte that the application reads without a lock: every store that
// changes it is announced through a note, so that a waiting application learns of the change
// at once instead of reading the byte over and over.
#pragma once
#include <atomic>
#include <cstdint>

class TagPolledByte {
public:
    using Note = void (*)(void* ctx);
    TagPolledByte(uint8_t v, Note note, void* ctx) : v_(v), note_(note), ctx_(ctx) {}
    TagPolledByte(const TagPolledByte&) = delete;
    TagPolledByte& operator=(const TagPolledByte&) = delete;

    uint8_t load() const { return v_.load(); }
    operator uint8_t() const { return v_.load(); }
    TagPolledByte& operator=(uint8_t v) {
        if (v_.exchange(v) != v) note_(ctx_);
        return *this;
    }
    // A store nobody is told of: for a value that only counts once another byte announces it.
    void StoreQuiet(uint8_t v) { v_.store(v); }
    bool compare_exchange_strong(uint8_t& expected, uint8_t v) {
        const uint8_t was = expected;
        if (!v_.compare_exchange_strong(expected, v)) return false;
        if (was != v) note_(ctx_);
        return true;
    }

private:
    std::atomic<uint8_t> v_;
    Note note_;
    void* ctx_;
};
