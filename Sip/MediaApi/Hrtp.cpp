#include "Hrtp.h"

#include "BaseCoder.h"
#include "Channel.h"
#include "IlbcEncoder.h"
#include "Clock.h"
#include "JitterBuf.h"
#include "EngineLog.h"

#include <atomic>
#include <cstring>

namespace {
std::atomic<TagDigitPathFactory> g_digitFactory{nullptr};
}

void SetDigitPathFactory(TagDigitPathFactory f) { g_digitFactory.store(f); }

TagHrtp::TagHrtp(TagRtpChannel* channel) : channel_(channel) {
    local_.text = "0.0.0.0";
}

TagHrtp::~TagHrtp() { End(); }

int TagHrtp::Start(const TagIpAddrRec& local, const TagIpAddrRec& remote, int payloadType,
                   int telephoneEvent, uint32_t sipIp) {
    telType_ = telephoneEvent;
    lastEventSeq_ = 0;
    lastEventTs_ = 0;
    haveEvent_ = false;
    TagDigitPathFactory f = g_digitFactory.load();
    digits_ = f ? f(*this, telephoneEvent) : nullptr;
    local_ = local;
    {
        // A new peer asked for before this start is void: the start names its own.
        std::lock_guard<std::mutex> g(remoteLock_);
        remoteChanged_ = false;
        remote_ = remote;
    }
    sipIp_ = sipIp;
    sending_ = true;
    const int created = session_.Create(local.HostOrder(), local.port);
    if (created != 0) {
        if (created == -2)
            MediaLog("TagHrtp::Start", "cannot open RTP port %d/%d: %s is no address of this host", local.port,
                     local.port + 1, local.text.c_str());
        else
            MediaLog("TagHrtp::Start", "cannot open RTP port %d/%d on %s", local.port, local.port + 1,
                     local.text.c_str());
        return -1;
    }
    payloadType_ = payloadType;
    if (remote.HostOrder() == 0) {
        // RFC 3264 §8.4: 0.0.0.0 names no peer (a call on hold from its start). The streams run,
        // nothing is sent until SetRemote names where to.
        startMs_ = plat::NowMs();
        latch_.Start(0, 0, startMs_, sipIp);
        lastReadLen_ = 0;
        lastReadType_ = -1;
        MediaLog("TagHrtp::Start", "no peer yet: nothing is sent, type=%d", payloadType);
        return 0;
    }
    if (remote.port == 0) {
        MediaLog("TagHrtp::Start", "bad destination %s:%d", remote.text.c_str(), remote.port);
        return -2;
    }
    session_.SetDestination(remote.HostOrder(), remote.port);

    unsigned char frame[160];
    int frameLen;
    switch (payloadType) {
        case kPtAlaw: frameLen = 160; memset(frame, 0xD5, sizeof frame); break;
        case kPtUlaw: frameLen = 160; memset(frame, 0xFF, sizeof frame); break;
        case kPtG729: frameLen = 20; memset(frame, 0, sizeof frame); break;
        case kPtGsm: frameLen = 33; memset(frame, 0, sizeof frame); break;
        // iLBC: a frame of silence (50 zero bytes are no valid frame: they name no start state).
        case kPtIlbc: frameLen = IlbcEncoder::kFrameBytes; IlbcEncoder::SilentFrame(frame); break;
        case kPtG723: frameLen = 24; memset(frame, 0, sizeof frame); break;
        default: frameLen = 160; memset(frame, 0, sizeof frame); break;
    }
    startMs_ = plat::NowMs();
    latch_.Start(remote.HostOrder(), remote.port, startMs_, sipIp);
    lastReadLen_ = 0;
    lastReadType_ = -1;
    const uint32_t frameSamples = payloadType == kPtG723 || payloadType == kPtIlbc ? 240 : 160;
    for (int i = 0; i < 20; ++i) {
        if (!sendingDigit.load() && session_.SendPacket(frame, frameLen, payloadType, false, frameSamples))
            ++sCount;
        plat::SleepMs(20);
        ReadAll();
        if (lastReadLen_ > 0) break;
    }
    uint32_t ip = 0;
    uint16_t port = 0;
    session_.Destination(&ip, &port);
    MediaLog("TagHrtp::Start", "Read=%d, type=%d, dtype=%d, dPort=%d", lastReadLen_, payloadType,
             lastReadType_, lastReadLen_ > 0 ? port : 0);
    return 0;
}

void TagHrtp::ReadAll() {
    jitter_ = nullptr;
    coder_ = nullptr;
    session_.Drain(*this);
}

void TagHrtp::SetRemote(const TagIpAddrRec& remote) {
    std::lock_guard<std::mutex> g(remoteLock_);
    newRemote_ = remote;
    remoteChanged_ = true;
}

void TagHrtp::TakeNewRemote() {
    std::lock_guard<std::mutex> g(remoteLock_);
    remoteChanged_ = false;
    remote_ = newRemote_;
    latch_.Start(remote_.HostOrder(), remote_.port, plat::NowMs(), sipIp_);
    session_.SetDestination(remote_.HostOrder(), remote_.port);
    MediaLog("TagHrtp::SetRemote", "peer %s:%d", remote_.text.c_str(), remote_.port);
}

bool TagHrtp::Accept(const RtpPacketView& p, uint32_t srcIp, uint16_t srcPort) {
    const bool negotiated =
        p.payloadType == payloadType_ || (telType_ >= 1 && p.payloadType == telType_);
    const auto verdict = latch_.OnPacket(srcIp, srcPort, p.ssrc, p.seq, negotiated, plat::NowMs());
    if (verdict == TagRtpLatch::kDrop) return false;
    // Without a peer the source is heard, never sent to.
    if (verdict == TagRtpLatch::kTakeAndFollow && remote_.HostOrder() != 0) {
        uint32_t dip = 0;
        uint16_t dport = 0;
        session_.Destination(&dip, &dport);
        if (srcIp == remote_.HostOrder() && srcPort == remote_.port)
            MediaLog("HbrRTPSession::OnRTPPacket", "back to the signalled %s:%d", remote_.text.c_str(),
                     srcPort);
        else
            MediaLog("HbrRTPSession::OnRTPPacket", "old destPort=%d -> new destPort=%d", dport, srcPort);
        session_.SetDestination(srcIp, srcPort);
    }
    return true;
}

bool TagHrtp::OnRtpPacket(const RtpPacketView& p, uint32_t srcIp, uint16_t srcPort) {
    if (!Accept(p, srcIp, srcPort)) {
        ++foreignDropped;
        return false;
    }
    if (!jitter_) {  // start-up pass: read and throw away
        ++rCount;
        lastReadLen_ = p.payloadLen;
        lastReadType_ = p.payloadType;
        return true;
    }
    if (telType_ >= 1 && p.payloadType == telType_) {
        // RFC 4733 §2.3: an event payload is 4 bytes; a shorter or longer one is no event.
        if (p.payloadLen != 4) return true;
        // RFC 4733 §2.5.1.2: a new event starts a new timestamp; the first event of a stream is
        // new whatever its timestamp (0 included).
        if (!haveEvent_ || (p.seq != lastEventSeq_ && p.timestamp != lastEventTs_)) {
            haveEvent_ = true;
            MediaLog("rDTMF", "type=%d, len=%d, seq=%d, ts=%u", p.payloadType, p.payloadLen, p.seq,
                     p.timestamp);
            if (digits_) digits_->OnEvent(p.payload, p.payloadLen);
            lastEventSeq_ = p.seq;
            lastEventTs_ = p.timestamp;
        }
        ++dtmfCount;
        return true;
    }
    if (p.payloadLen < 6) return true;
    const short* decoded = nullptr;
    int decodedCount = 0;
    const int rc = jitter_->Insert(p.payload, p.payloadLen, p.payloadType, p.timestamp, p.ssrc,
                                   *coder_, nowUs_, &decoded, &decodedCount);
    if (rc == -1)
        ++fullErr;
    else if (rc < 0)
        ++typeErr;
    if (telType_ < 1 && digits_ && decodedCount >= 160) digits_->OnAudio(decoded, 160);
    ++rCount;
    return true;
}

void TagHrtp::Receive(TagJitterBuf& jitter, TagBaseCoder& coder, int64_t nowUs) {
    if (!session_.Created()) return;
    if (remoteChanged_.load()) TakeNewRemote();
    nowUs_ = nowUs;
    jitter_ = &jitter;
    coder_ = &coder;
    session_.Drain(*this);
    jitter_ = nullptr;
    coder_ = nullptr;
    session_.SendReportIfDue(plat::NowMs());
}

bool TagHrtp::SendAudio(const unsigned char* bytes, int len, int payloadType, uint32_t tsAdvance) {
    if (!sending_.load()) {
        session_.AdvanceTimestamp(tsAdvance);
        return false;
    }
    if (!session_.SendPacket(bytes, len, payloadType, false, tsAdvance)) return false;
    ++sCount;
    return true;
}

bool TagHrtp::SendEvent(const unsigned char* payload, int len) {
    if (telType_ < 1 || !sending_.load()) return false;
    if (!session_.SendPacket(payload, len, telType_, false, 0)) return false;
    ++sCount;
    return true;
}

void TagHrtp::End() {
    if (!session_.Created()) return;
    session_.ByeAndClose();
    latch_.Stop();
}

int TagHrtp::GetDigits(char* buf, int cap) {
    const int n = digitRing_.ReadUpTo(&digitReadPos_, buf, cap);
    buf[n] = '\0';
    return n;
}

void TagHrtp::PutDigits(const char* digits, int n) {
    digitRing_.Write(digits, n);
    if (n > 0 && channel_) channel_->Notifier()->Announce();
}

int TagHrtp::SendDigits(const char* digits, int length) {
    if (!digits_) return 0;
    return digits_->SendDigits(digits, length);
}
