// Orders the received payloads of one RTP receive stream by timestamp and releases them on the
// wall clock: once the first payload came, the stream plays one sample every 125 us, a fixed
// delay behind the peer, whatever arrives. A payload missing when its turn comes (lost, or the
// peer is silent) is played as silence; a payload that comes after its turn is dropped. When
// the peer's timestamps jump (back, or far ahead) the play continues without a break at the new
// position. Timestamps compare serially, so a wrap of the peer's 32-bit timestamp is just time
// going on.
#pragma once
#include "BaseCoder.h"

#include <cstdint>

class TagFrameRing;

struct TagJitterSlot {
    unsigned char payload[kMaxDecodedSamples];
    short samples[kMaxDecodedSamples];
    TagFrameSpan spans[kMaxFramesPerPayload];
    int spanCount = 0;
    int length = 0;
    int sampleCount = 0;
    uint32_t timestamp = 0;
    bool used = false;
};

class TagJitterBuf {
public:
    static constexpr int kSlots = 16;
    static constexpr int kMaxPayload = kMaxDecodedSamples;  // 60 ms of G.711
    // A payload this far behind the play position, or this far ahead of the delay, means the
    // peer's timestamps jumped: the play goes on at the payload.
    static constexpr int32_t kJumpBack = 800;
    static constexpr int32_t kJumpAhead = 1600;
    // After a longer stall of the caller the missed time is skipped, not played.
    static constexpr int64_t kMaxCatchUp = 8000;

    void Clear();
    // 0 stored; 1 dropped as too late; -1 payload over 480 bytes; -2 other payload type; -3 did
    // not decode. decoded/decodedCount (may be null) receive the decoded samples.
    int Insert(const unsigned char* payload, int length, int payloadType, uint32_t timestamp,
               uint32_t ssrc, TagBaseCoder& coder, int64_t nowUs, const short** decoded = nullptr,
               int* decodedCount = nullptr);
    // Adds to ring (unpublished) everything due by nowUs: the payloads' frames in order and
    // silence for what is missing. The number of frames added.
    int Release(int64_t nowUs, const TagBaseCoder& coder, TagFrameRing& ring);

    int inserted() const { return inserted_; }
    // Stretches of silence played for missing payloads.
    int gaps() const { return gaps_; }
    int late() const { return late_; }
    int jumps() const { return jumps_; }
    int Pending() const;
    bool Playing() const { return anchored_; }

    // Serial comparison of RTP timestamps: a is after b.
    static bool After(uint32_t a, uint32_t b) { return int32_t(a - b) > 0; }

private:
    int FindSlot() const;
    int64_t Due(int64_t nowUs) const { return (nowUs - originUs_) / 125; }
    // Plays the payload with this timestamp `delay` after what is due now, silence in between.
    void Reanchor(uint32_t timestamp, int64_t nowUs);

    TagJitterSlot slots_[kSlots];
    int32_t delay_ = 0;         // samples between arrival and play
    bool anchored_ = false;
    uint32_t next_ = 0;         // timestamp of the next sample to play
    int64_t originUs_ = 0;      // when sample 0 of the play was due
    int64_t played_ = 0;        // samples played since then
    bool inGap_ = false;
    uint32_t ssrc_ = 0;
    bool hasSsrc_ = false;
    int inserted_ = 0;
    int gaps_ = 0;
    int late_ = 0;
    int jumps_ = 0;
};
