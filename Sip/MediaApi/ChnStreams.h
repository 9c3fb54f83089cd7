// The streams of channels: external channels exchange A-law with the application, RTP
// channels with their peer.
#pragma once
#include "FrameClock.h"
#include "JitterBuf.h"
#include "RSBase.h"
#include "SilenceFrame.h"

#include <atomic>

class TagHrtp;

// Send stream of an external channel: mixes its sources into its own rings, where the
// application reads them.
class TagChnSend : public TagSendBase {
public:
    explicit TagChnSend(TagChannel* owner);
    int Tick() override;

protected:
    unsigned char outCoded_[kMaxDecodedSamples];
    short outLinear_[kMaxDecodedSamples];
};

// Send stream of an RTP channel: sends one RTP packet for every frame of wall-clock time while
// the call is up, the mixed frame of its sources or, when they give nothing, a frame of silence.
// Timestamps follow the sampling clock: a stream held up briefly sends the frames it owes at
// once (up to kMaxOwed), one held up longer moves the timestamp over the lost time.
class TagRtpSend : public TagChnSend {
public:
    TagRtpSend(TagChannel* owner, TagHrtp* rtp, int payloadType);
    int Tick() override;
    static constexpr int kMaxOwed = 10;
    // Frames sent as silence (nothing came from the sources).
    int SilentFrames() const { return silentFrames_.load(std::memory_order_relaxed); }

private:
    void SendFrame(const unsigned char* bytes, int len);

    TagHrtp* rtp_;
    const TagSilenceFrame& silence_;
    TagFrameClock clock_;
    std::atomic<int> silentFrames_{0};
};

// Receive stream of an external channel: filled by the application (PushCoded).
class TagChnRecv : public TagRecvBase {
public:
    explicit TagChnRecv(TagChannel* owner);
    int Tick() override;
};

// Receive stream of an RTP channel: takes the arrived packets and releases what is due from its
// jitter buffer into its ring.
class TagRtpRecv : public TagChnRecv {
public:
    TagRtpRecv(TagChannel* owner, TagHrtp* rtp, int payloadType);
    int Tick() override;
    // Empties the jitter buffer (done by the worker at its next tick).
    void Reset() override { resetPending_ = true; }
    const TagJitterBuf& Jitter() const { return jitter_; }

private:
    TagHrtp* rtp_;
    TagJitterBuf jitter_;
    std::atomic<bool> resetPending_{false};
};
