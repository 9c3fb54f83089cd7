#include "JitterBuf.h"

#include "BaseCoder.h"
#include "MediaGlobals.h"

#include <cstring>

void TagJitterBuf::Clear() {
    for (auto& s : slots_) {
        s.length = 0;
        s.sampleCount = 0;
        s.payloadType = 0;
        s.timestamp = 0;
        s.used = false;
    }
    lastReleased_ = 0;
    hasReleased_ = false;
    hasSsrc_ = false;
    inserted_ = 0;
    gaps_ = 0;
}

int TagJitterBuf::FindSlot() const {
    int oldest = -1;
    for (int i = 0; i < kSlots; ++i) {
        if (!slots_[i].used) return i;
        if (oldest < 0 || After(slots_[oldest].timestamp, slots_[i].timestamp)) oldest = i;
    }
    return oldest;
}

int TagJitterBuf::Pending() const {
    int n = 0;
    for (const auto& s : slots_)
        if (IsPending(s)) ++n;
    return n;
}

int TagJitterBuf::Insert(const unsigned char* payload, int length, int payloadType,
                         uint32_t timestamp, uint32_t ssrc, TagBaseCoder& coder,
                         const short** decoded, int* decodedCount) {
    if (decodedCount) *decodedCount = 0;
    // A new sender, or a timestamp far behind what was already played, starts the buffer over.
    if ((hasSsrc_ && ssrc != ssrc_) ||
        (hasReleased_ && int32_t(timestamp - lastReleased_) < -kRestartBack)) {
        const int keepInserted = inserted_, keepGaps = gaps_;
        Clear();
        inserted_ = keepInserted;
        gaps_ = keepGaps;
    }
    ssrc_ = ssrc;
    hasSsrc_ = true;
    ++inserted_;
    const int i = FindSlot();
    if (length > kMaxPayload) return -1;
    if (payloadType != coder.payloadType) return -2;
    TagJitterSlot& s = slots_[i];
    memcpy(s.payload, payload, size_t(length));
    const int n = coder.Decode(s.payload, length, s.samples);
    if (n < 1) {
        s.length = 0;
        s.sampleCount = 0;
        return -3;
    }
    s.sampleCount = n;
    s.timestamp = timestamp;
    s.length = length;
    s.payloadType = payloadType;
    s.used = true;
    if (decoded) *decoded = s.samples;
    if (decodedCount) *decodedCount = n;
    return 0;
}

int TagJitterBuf::Release(unsigned char* coded, int* length, short* linear, int* samples) {
    *length = 0;
    *samples = 0;
    const int fill = g_minFill.load(std::memory_order_relaxed);
    int pending = 0;
    int best = -1;
    for (int i = 0; i < kSlots; ++i) {
        const TagJitterSlot& s = slots_[i];
        if (!IsPending(s)) continue;
        ++pending;
        if (best < 0 || After(slots_[best].timestamp, s.timestamp)) best = i;
    }
    if (pending < fill - 1 || best < 0) return 0;
    const TagJitterSlot& s = slots_[best];
    // A gap: the frame does not follow the last one (timestamps count samples).
    if (hasReleased_ && s.timestamp - lastReleased_ > uint32_t(s.sampleCount)) ++gaps_;
    lastReleased_ = s.timestamp;
    hasReleased_ = true;
    *length = s.length;
    *samples = s.sampleCount;
    if (s.length > 0) memcpy(coded, s.payload, size_t(s.length));
    if (s.sampleCount > 0) memcpy(linear, s.samples, size_t(s.sampleCount) * sizeof(short));
    return pending - (fill - 1);
}
