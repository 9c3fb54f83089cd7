#include "JitterBuf.h"

#include "FrameRing.h"
#include "MediaGlobals.h"

#include <algorithm>
#include <cstring>

void TagJitterBuf::Clear() {
    for (auto& s : slots_) s.used = false;
    anchored_ = false;
    hasSsrc_ = false;
    inGap_ = false;
    played_ = 0;
    inserted_ = gaps_ = late_ = jumps_ = 0;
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
        if (s.used) ++n;
    return n;
}

void TagJitterBuf::Reanchor(uint32_t timestamp, int64_t nowUs) {
    for (auto& s : slots_) s.used = false;
    const int64_t gap = std::max<int64_t>(0, Due(nowUs) + delay_ - played_);
    next_ = timestamp - uint32_t(gap);
    ++jumps_;
}

int TagJitterBuf::Insert(const unsigned char* payload, int length, int payloadType, uint32_t timestamp,
                         uint32_t ssrc, TagBaseCoder& coder, int64_t nowUs, const short** decoded,
                         int* decodedCount) {
    if (decodedCount) *decodedCount = 0;
    if (length > kMaxPayload) return -1;
    if (payloadType != coder.payloadType) return -2;
    const int i = FindSlot();
    TagJitterSlot& s = slots_[i];
    s.used = false;
    const int n = coder.Decode(payload, length, s.samples, s.spans, &s.spanCount);
    if (n < 1) return -3;
    ++inserted_;
    if (decoded) *decoded = s.samples;
    if (decodedCount) *decodedCount = n;
    if (!anchored_) {
        delay_ = std::max(0, g_minFill.load(std::memory_order_relaxed) - 1) * coder.frameSamples;
        anchored_ = true;
        next_ = timestamp;
        originUs_ = nowUs + int64_t(delay_) * 125;
        played_ = 0;
    } else {
        const int32_t d = int32_t(timestamp - next_);
        if ((hasSsrc_ && ssrc != ssrc_) || d < -kJumpBack || d > delay_ + kJumpAhead) {
            Reanchor(timestamp, nowUs);
        } else if (d < 0) {
            ++late_;
            return 1;
        }
    }
    ssrc_ = ssrc;
    hasSsrc_ = true;
    memcpy(s.payload, payload, size_t(length));
    s.length = length;
    s.sampleCount = n;
    s.timestamp = timestamp;
    s.used = true;
    return 0;
}

int TagJitterBuf::Release(int64_t nowUs, const TagBaseCoder& coder, TagFrameRing& ring) {
    if (!anchored_) return 0;
    const int64_t due = Due(nowUs);
    if (due - played_ > kMaxCatchUp) {
        const int64_t skip = due - played_ - coder.frameSamples;
        next_ += uint32_t(skip);
        played_ += skip;
    }
    int frames = 0;
    static const short kSilence[kMaxDecodedSamples] = {};
    while (played_ < due) {
        int best = -1;
        for (int i = 0; i < kSlots; ++i) {
            TagJitterSlot& s = slots_[i];
            if (!s.used) continue;
            if (After(next_, s.timestamp)) {  // its turn has passed
                s.used = false;
                ++late_;
                continue;
            }
            if (best < 0 || After(slots_[best].timestamp, s.timestamp)) best = i;
        }
        if (best >= 0 && slots_[best].timestamp == next_) {
            TagJitterSlot& s = slots_[best];
            for (int f = 0; f < s.spanCount; ++f) {
                const TagFrameSpan& sp = s.spans[f];
                ring.Add(s.payload + sp.byteOffset, sp.bytes, s.samples + sp.sampleOffset, sp.samples);
                ++frames;
            }
            next_ += uint32_t(s.sampleCount);
            played_ += s.sampleCount;
            s.used = false;
            inGap_ = false;
            continue;
        }
        int n = coder.frameSamples;
        if (best >= 0) n = std::min<int>(n, int(slots_[best].timestamp - next_));
        ring.Add(nullptr, 0, kSilence, n);
        ++frames;
        if (!inGap_) ++gaps_;
        inGap_ = true;
        next_ += uint32_t(n);
        played_ += n;
    }
    return frames;
}
