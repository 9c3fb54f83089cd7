#include "PlayerRS.h"

#include "Channel.h"
#include "Clock.h"
#include "Session.h"
#include "ThreadCtrl.h"
#include "WavCache.h"

#include <cstring>

TagPlayRS::TagPlayRS(TagThreadCtrl* ctrl, std::function<void(TagRSBase*)> leaveSessions,
                     const std::string& fileName)
    : TagRecvBase(nullptr), fileName_(fileName), ctrl_(ctrl), leaveSessions_(std::move(leaveSessions)) {
    wav_ = media::LoadWavShared(fileName);
    format_ = wav_->format;
    remaining_ = int(wav_->audio.size());
    CreateCoder(8);  // A-law: two ticks per 20 ms frame
}

TagPlayRS::~TagPlayRS() {
    Detach();
}

int TagPlayRS::Remaining() const {
    std::lock_guard<std::mutex> g(playLock_);
    return remaining_;
}

int TagPlayRS::Feed() {
    std::shared_ptr<TagChannelNotify> ended;
    {
        std::lock_guard<std::mutex> g(playLock_);
        const int frame = format_ == media::kWavAlaw ? 160 : 320;
        if (remaining_ >= frame) return FeedFrame(frame);
        // The play is over: a last partial frame is not played, and nothing is left, so a
        // finished player refuses to start again.
        if (running.exchange(false)) ended = notify_;
        remaining_ = 0;
    }
    if (ended) ended->Announce();
    return -1;
}

int TagPlayRS::FeedFrame(int frame) {
    const uint8_t* p = wav_->audio.data() + position_;
    if (format_ == media::kWavAlaw) {
        PushCoded(p, 160);
    } else {
        short samples[160];
        std::memcpy(samples, p, sizeof samples);  // little-endian 16-bit, as the host
        PushLinear(samples);
    }
    position_ += frame;
    remaining_ -= frame;
    return 0;
}

int TagPlayRS::Tick() {
    const int first = TagRSBase::Tick();
    if (first) Feed();
    return first;
}

void TagPlayRS::LeaveTargets() {
    if (leaveSessions_) leaveSessions_(this);
    DetachFromConsumers();
    session_ = nullptr;
}

int TagPlayRS::StartToChannel(TagChannel* channel, TagRSBase* channelSend,
                              std::shared_ptr<TagChannelNotify> notify) {
    if (Remaining() < 1 || !channelSend) return -10;
    LeaveTargets();  // a second start moves the player
    owner = channel;
    {
        std::lock_guard<std::mutex> g(playLock_);
        notify_ = std::move(notify);
    }
    channelSend->AddSource(this);
    if (ctrl_) ctrl_->Add(this);
    running = true;
    return 0;
}

int TagPlayRS::StartToChannel(TagChannel* channel) {
    return StartToChannel(channel, channel->SendStream(), channel->Notifier());
}

int TagPlayRS::StartToSession(TagSession* session) {
    if (Remaining() <= 0) return -10;
    LeaveTargets();
    owner = nullptr;
    {
        std::lock_guard<std::mutex> g(playLock_);
        notify_ = nullptr;
    }
    session_ = session;
    session->AddRS(this);
    if (ctrl_) ctrl_->Add(this);
    running = true;
    return 0;
}

void TagPlayRS::Stop() {
    running = false;
    plat::SleepMs(85);
    Detach();
}

void TagPlayRS::Detach() {
    running = false;
    // Leaves the channel's send stream (and any other consumer that still holds it).
    LeaveTargets();
    if (ctrl_) ctrl_->Remove(this);
}
