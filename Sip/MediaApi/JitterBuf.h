// Orders the received payloads of one RTP receive stream by timestamp and releases them as
// frames once enough are waiting. Timestamps compare serially, so a wrap of the peer's 32-bit
// timestamp is just time going on.
#pragma once
#include <cstdint>

class TagBaseCoder;

struct TagJitterSlot {
    unsigned char payload[320];
    short samples[320];
    int length = 0;
    int sampleCount = 0;
    int payloadType = 0;
    uint32_t timestamp = 0;
    bool used = false;
};

class TagJitterBuf {
public:
    static constexpr int kSlots = 24;
    static constexpr int kMaxPayload = 320;
    // A timestamp this far behind the last released one means the peer started over.
    static constexpr int32_t kRestartBack = 8000;

    void Clear();
    int FindSlot() const;
    // 0 stored; -1 payload over 320 bytes; -2 other payload type; -3 did not decode.
    // decoded/decodedCount (may be null) receive the decoded samples for in-band detection.
    int Insert(const unsigned char* payload, int length, int payloadType, uint32_t timestamp,
               uint32_t ssrc, TagBaseCoder& coder, const short** decoded = nullptr,
               int* decodedCount = nullptr);
    // Copies the next frame out; returns how many more are above the fill level (0: stop).
    int Release(unsigned char* coded, int* length, short* linear, int* samples);

    int inserted() const { return inserted_; }
    // Released frames that did not follow the previous one.
    int gaps() const { return gaps_; }
    int Pending() const;

    // Serial comparison of RTP timestamps: a is after b.
    static bool After(uint32_t a, uint32_t b) { return int32_t(a - b) > 0; }

private:
    bool IsPending(const TagJitterSlot& s) const {
        return s.used && (!hasReleased_ || After(s.timestamp, lastReleased_));
    }
    TagJitterSlot slots_[kSlots];
    uint32_t lastReleased_ = 0;
    bool hasReleased_ = false;
    uint32_t ssrc_ = 0;
    bool hasSsrc_ = false;
    int inserted_ = 0;
    int gaps_ = 0;
};
