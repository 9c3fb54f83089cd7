// The streams of channels: external channels exchange A-law with the application, RTP
// channels with their peer.
#pragma once
#include "JitterBuf.h"
#include "RSBase.h"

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

// Send stream of an RTP channel: sends each mixed frame as one RTP packet.
class TagRtpSend : public TagChnSend {
public:
    TagRtpSend(TagChannel* owner, TagHrtp* rtp, int payloadType);
    int Tick() override;

private:
    TagHrtp* rtp_;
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
