/*
 * Copies bytes in and out of a circular array whose write position is shared, while each read
 * position belongs to its caller. Write stores the bytes first and then publishes the new position
 * with release. Readers load it with acquire, measure the distance from their own position and
 * copy no more than that.
 */
#include "RingBuf.h"

namespace {
void Put(std::atomic<unsigned char>* dst, const unsigned char* src, int n) {
    for (int i = 0; i < n; ++i) dst[i].store(src[i], std::memory_order_relaxed);
}
void Get(unsigned char* dst, const std::atomic<unsigned char>* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = src[i].load(std::memory_order_relaxed);
}
}  // namespace

int TagRingBuf::Write(const void* bytes, int n) {
    if (n > kSize) return -1;
    if (n <= 0) return 0;
    const unsigned char* src = static_cast<const unsigned char*>(bytes);
    int pos = writePos_.load(std::memory_order_relaxed);
    // With the position at 5000 and n at 160, 120 bytes fill the end and 40 continue at the start.
    const int first = n < kSize - pos ? n : kSize - pos;
    Put(data_ + pos, src, first);
    if (n > first) Put(data_, src + first, n - first);
    pos += n;
    if (pos >= kSize) pos -= kSize;
    writePos_.store(pos, std::memory_order_release);
    return n;
}

int TagRingBuf::Available(int readPos) const {
    int d = WritePos() - readPos;
    // A writer that has wrapped is numerically behind the reader: 100 - 5000 + 5120 gives 220
    // bytes.
    if (d < 0) d += kSize;
    return d;
}

void TagRingBuf::CopyOut(int from, unsigned char* dst, int n) const {
    const int first = n < kSize - from ? n : kSize - from;
    Get(dst, data_ + from, first);
    if (n > first) Get(dst + first, data_, n - first);
}

int TagRingBuf::ReadExact(int* readPos, void* dst, int n) const {
    if (n <= 0 || Available(*readPos) < n) return 0;
    CopyOut(*readPos, static_cast<unsigned char*>(dst), n);
    *readPos = (*readPos + n) % kSize;
    return n;
}

int TagRingBuf::ReadUpTo(int* readPos, void* dst, int n) const {
    if (n <= 0) return 0;
    const int avail = Available(*readPos);
    if (avail == 0) return 0;
    if (n > avail) n = avail;
    CopyOut(*readPos, static_cast<unsigned char*>(dst), n);
    *readPos = (*readPos + n) % kSize;
    return n;
}

int TagRingBuf::Skip(int* readPos, int n) const {
    if (n <= 0 || Available(*readPos) < n) return 0;
    *readPos = (*readPos + n) % kSize;
    return n;
}
