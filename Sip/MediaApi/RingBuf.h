// A 5120-byte ring with one writer and any number of readers, each keeping its own read
// position. The writer never waits for readers: a reader that falls a full lap behind loses
// what was overwritten. The bytes are relaxed atomics, so a reader a lap behind reads stale or
// new samples, never a torn value the compiler may assume away.
#pragma once
#include <atomic>

class TagRingBuf {
public:
    static constexpr int kSize = 5120;

    // n bytes written, or -1 when n > 5120 (nothing written).
    int Write(const void* bytes, int n);
    // All n bytes or none: n, or 0 when fewer are available.
    int ReadExact(int* readPos, void* dst, int n) const;
    // Up to n bytes: the count read.
    int ReadUpTo(int* readPos, void* dst, int n) const;
    int Available(int readPos) const;
    // Moves readPos over n bytes when that many are available: n, else 0.
    int Skip(int* readPos, int n) const;
    int WritePos() const { return writePos_.load(std::memory_order_acquire); }
    void Clear() { writePos_.store(0, std::memory_order_release); }

private:
    void CopyOut(int from, unsigned char* dst, int n) const;
    std::atomic<unsigned char> data_[kSize] = {};
    std::atomic<int> writePos_{0};
};
