#include "Channel.h"

#include "ChnStreams.h"
#include "Clock.h"
#include "Hrtp.h"
#include "MedialDriver.h"
#include "EngineLog.h"
#include "G711Coder.h"
#include "ThreadCtrl.h"

#include <vector>

TagChannel::TagChannel(TagMedialDriver* driver) : driver_(driver) {}
TagChannel::~TagChannel() = default;

void TagChannel::SetNotify(TagChannelNotify::Fn fn, int cookie) { notify_->Set(fn, cookie); }

int TagChannel::Reset() {
    if (recv_) recv_->Reset();
    return 0;
}

void TagChannel::StopStreams() {
    if (!recv_ && !send_) return;
    if (recv_) recv_->Stop();
    if (send_) send_->Stop();
    driver_->RemoveFromSessions(this);
    // Whoever still takes this channel's audio or feeds it (players, recorders) lets go.
    if (recv_) recv_->DetachFromConsumers();
    if (send_) send_->ClearSources();
    // Unregistering waits for a worker's tick in progress, so no tick runs on them afterwards.
    if (recv_) driver_->Ctrl().Remove(recv_.get());
    if (send_) driver_->Ctrl().Remove(send_.get());
}

void TagChannel::DeleteStreams() {
    StopStreams();
    recv_.reset();
    send_.reset();
}

TagRtpChannel::TagRtpChannel(TagMedialDriver* driver) : TagChannel(driver) {}

TagRtpChannel::~TagRtpChannel() {
    End();
    DeleteStreams();
    rtp_.reset();
}

int TagRtpChannel::Start(const TagIpAddrRec& local, const TagIpAddrRec& remote, int payloadType,
                         int telephoneEvent) {
    if (!KnownPayloadType(payloadType)) {
        // Any other number is A-law, on the wire as well: the packets carry payload type 8 and
        // the peer's A-law packets are the ones taken.
        MediaLog("TagRtpChannel::Start", "chn=%p, payload type %d is no codec of the engine: A-law",
                 (void*)this, payloadType);
        payloadType = kPtAlaw;
    }
    // Streams of an earlier start stop before the RTP session starts over under them.
    DeleteStreams();
    if (!rtp_)
        rtp_ = std::make_unique<TagHrtp>(this);
    else
        rtp_->End();
    const int rc = rtp_->Start(local, remote, payloadType, telephoneEvent, sipPeer_.load());
    recv_ = std::make_unique<TagRtpRecv>(this, rtp_.get(), payloadType);
    send_ = std::make_unique<TagRtpSend>(this, rtp_.get(), payloadType);
    driver_->Ctrl().Add(recv_.get());
    driver_->Ctrl().Add(send_.get());
    recv_->Start();
    send_->Start();
    MediaLog("TagRtpChannel::Start: RTP",
             "chn=%p, rCount=%d, tCount=%d, sCount=%d, port=%d, type=%d, telType=%d, recver=%p, "
             "sender=%p,rtp=%p",
             (void*)this, rtp_->rCount.load(), rtp_->tCount.load(), rtp_->sCount.load(), remote.port,
             payloadType, telephoneEvent, (void*)recv_.get(), (void*)send_.get(), (void*)rtp_.get());
    return rc < 0 ? rc : 0;
}

void TagRtpChannel::End() {
    StopStreams();
    if (!rtp_ || !rtp_->Session().Created()) return;
    const int dt = int(plat::NowMs() - rtp_->StartMs());
    MediaLog(rtp_->Remote().text.c_str(),
             "chn=%p, rCount=%d, dtmfCount=%d, tCount=%d, sCount=%d, dt=%d, count=%d, lost=%d, "
             "compens=%d, fullErr=%d,typeErr=%d",
             (void*)this, rtp_->rCount.load(), rtp_->dtmfCount.load(), rtp_->tCount.load(),
             rtp_->sCount.load(), dt, dt / 20, rtp_->lost.load(), 0, rtp_->fullErr.load(),
             rtp_->typeErr.load());
    rtp_->End();
    MediaLog("TagRtpChannel::End: RTP", "close.");
}

int TagRtpChannel::GetDtmf(char* buf, int capacity) {
    if (!rtp_) return 0;
    return rtp_->GetDigits(buf, capacity);
}

int TagRtpChannel::SendDtmf(const char* digits, int length) {
    if (!rtp_) return 0;
    return rtp_->SendDigits(digits, length);  // negative without a telephone-event type
}

int TagRtpChannel::GetCounts(int* received, int* sent) {
    if (!rtp_) {
        *received = 0;
        *sent = 0;
        return -2;
    }
    *received = rtp_->rCount.load();
    *sent = rtp_->sCount.load();
    return *received + *sent;
}

TagExtenChannel::~TagExtenChannel() {
    std::lock_guard<std::mutex> g(appLock_);
    DeleteStreams();
}

int TagExtenChannel::Start() {
    std::lock_guard<std::mutex> g(appLock_);
    DeleteStreams();
    recv_ = std::make_unique<TagChnRecv>(this);
    send_ = std::make_unique<TagChnSend>(this);
    appCursor_ = send_->ring.End();
    driver_->Ctrl().Add(recv_.get());
    driver_->Ctrl().Add(send_.get());
    recv_->Start();
    send_->Start();
    return 0;
}

void TagExtenChannel::End() {
    std::lock_guard<std::mutex> g(appLock_);
    StopStreams();
}

int TagExtenChannel::PushData(const unsigned char* data, int len) {
    std::lock_guard<std::mutex> g(appLock_);
    if (!recv_) return 0;
    return recv_->PushCoded(data, len) < 0 ? -3 : 0;
}

void TagExtenChannel::GetData(unsigned char* buf, int* len) {
    const int want = *len;
    *len = 0;
    std::lock_guard<std::mutex> g(appLock_);
    if (!send_ || want <= 0 || want > int(TagFrameRing::kSamples)) return;
    std::vector<short> samples(size_t(want), 0);
    if (send_->ring.Read(&appCursor_, want, samples.data()) != want) return;
    // The output is A-law, which comes back from its samples byte for byte.
    TagAlawCoder().Encode(samples.data(), want, buf);
    *len = want;
}
