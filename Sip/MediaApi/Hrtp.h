// The RTP side of one RTP channel: opens the session on the channel's port, sends start-up
// frames, follows the peer's real source (symmetric RTP), hands received audio to the jitter
// buffer and telephone events to the digit path, and counts what it does.
#pragma once
#include "IpAddrRec.h"
#include "RingBuf.h"
#include "RtpLatch.h"
#include "RtpSession.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class TagBaseCoder;
class TagJitterBuf;
class TagRtpChannel;
class TagHrtp;

// Keypad digits of a channel: decoding RFC 2833 events, in-band detection, sending.
class TagDigitPath {
public:
    virtual ~TagDigitPath() = default;
    // One telephone-event payload (already deduplicated by sequence number and timestamp).
    virtual void OnEvent(const unsigned char* payload, int length) = 0;
    // The first samples of a decoded audio frame (in-band detection only).
    virtual void OnAudio(const short* samples, int count) = 0;
    // Sends digits as RFC 2833 events; blocks the caller while they go out.
    virtual int SendDigits(const char* digits, int length) = 0;
};

// Makes the digit path of a channel (telephone-event payload type below 1: in-band detection).
using TagDigitPathFactory = std::unique_ptr<TagDigitPath> (*)(TagHrtp& rtp, int telephoneEvent);
void SetDigitPathFactory(TagDigitPathFactory f);

class TagHrtp : public RtpPacketSink {
public:
    explicit TagHrtp(TagRtpChannel* channel);
    ~TagHrtp() override;

    // 0; -1 the session cannot be made; -2 the peer cannot be its destination. sipIp: the IP
    // (host order, 0 none) of the call's SIP peer, whose sources may be followed (TagRtpLatch).
    // A remote of 0.0.0.0 names no peer: no start-up frames, nothing sent until SetRemote.
    int Start(const TagIpAddrRec& local, const TagIpAddrRec& remote, int payloadType,
              int telephoneEvent, uint32_t sipIp = 0);
    // Where a running session sends from now on, and the signalled address the latch starts
    // over with (a peer that named none at the start). Any thread; the next receive pass, on the
    // worker's thread that alone uses the latch, takes it.
    void SetRemote(const TagIpAddrRec& remote);
    // Takes every packet that has arrived into the jitter buffer (audio) or the digit path.
    void Receive(TagJitterBuf& jitter, TagBaseCoder& coder, int64_t nowUs);
    // Sends one audio frame.
    bool SendAudio(const unsigned char* bytes, int len, int payloadType, uint32_t tsAdvance);
    // Sends one telephone-event packet (timestamp advance 0); for the digit path.
    bool SendEvent(const unsigned char* payload, int len);
    void AdvanceTimestamp(uint32_t n) { session_.AdvanceTimestamp(n); }
    // While off, audio frames and events are not sent (the timestamp still advances); a start
    // turns it on.
    void SetSending(bool on) { sending_ = on; }
    bool Sending() const { return sending_.load(); }
    // Ends the session with an RTCP BYE at once; nothing when it is not running.
    void End();

    // Digits received: up to cap characters into buf and a NUL after them (cap + 1 bytes); their
    // count.
    int GetDigits(char* buf, int cap);
    // Appends received digit characters to the ring.
    void PutDigits(const char* digits, int n);
    int SendDigits(const char* digits, int length);

    bool Latched() const { return latch_.Latched(); }
    int64_t StartMs() const { return startMs_; }
    const TagIpAddrRec& Remote() const { return remote_; }
    int TelephoneEvent() const { return telType_; }
    RtpSession& Session() { return session_; }

    std::atomic<bool> sendingDigit{false};
    std::atomic<int> rCount{0}, tCount{0}, sCount{0}, dtmfCount{0}, lost{0}, fullErr{0},
        typeErr{0}, foreignDropped{0};

    bool OnRtpPacket(const RtpPacketView& p, uint32_t srcIp, uint16_t srcPort) override;

private:
    void ReadAll();
    void TakeNewRemote();
    bool Accept(const RtpPacketView& p, uint32_t srcIp, uint16_t srcPort);

    RtpSession session_;
    TagIpAddrRec local_;
    TagIpAddrRec remote_;   // written under remoteLock_ by Start and the receive pass
    std::mutex remoteLock_;
    TagIpAddrRec newRemote_;   // under remoteLock_
    std::atomic<bool> remoteChanged_{false};
    uint32_t sipIp_ = 0;
    TagRtpChannel* channel_;
    int payloadType_ = 8;
    int telType_ = 101;
    int lastEventSeq_ = 0;
    uint32_t lastEventTs_ = 0;
    bool haveEvent_ = false;   // an event was decoded since Start
    int64_t startMs_ = 0;
    TagRtpLatch latch_;
    std::atomic<bool> sending_{true};

    // Where Drain hands packets: Start's read-all pass or the receive stream's pass.
    TagJitterBuf* jitter_ = nullptr;
    TagBaseCoder* coder_ = nullptr;
    int64_t nowUs_ = 0;
    int lastReadLen_ = 0;
    int lastReadType_ = -1;

    std::unique_ptr<TagDigitPath> digits_;
    TagRingBuf digitRing_;
    int digitReadPos_ = 0;
};
