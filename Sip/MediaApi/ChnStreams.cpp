#include "ChnStreams.h"

#include "Clock.h"
#include "Hrtp.h"

TagChnSend::TagChnSend(TagChannel* owner) : TagSendBase(owner) { CreateCoder(kPtAlaw); }

int TagChnSend::Tick() {
    if (!TagRSBase::Tick()) return 0;
    for (int k = FramesToMix(); k > 0; --k) {
        const int n = Mix(outCoded_, outLinear_);
        if (n <= 0) break;
        ring.Add(outCoded_, n, outLinear_, coder->frameSamples);
    }
    ring.Publish();
    return 1;
}

TagRtpSend::TagRtpSend(TagChannel* owner, TagHrtp* rtp, int payloadType)
    : TagChnSend(owner), rtp_(rtp) {
    CreateCoder(payloadType);
}

int TagRtpSend::Tick() {
    if (!TagRSBase::Tick()) return 0;
    for (int k = FramesToMix(); k > 0; --k) {
        const int n = Mix(outCoded_, outLinear_);
        if (n <= 0) break;
        if (!rtp_->sendingDigit.load(std::memory_order_relaxed))
            rtp_->SendAudio(outCoded_, n, coder->payloadType, uint32_t(coder->frameSamples));
    }
    return 1;
}

TagChnRecv::TagChnRecv(TagChannel* owner) : TagRecvBase(owner) { CreateCoder(kPtAlaw); }

int TagChnRecv::Tick() {
    TagRSBase::Tick();
    return 0;
}

TagRtpRecv::TagRtpRecv(TagChannel* owner, TagHrtp* rtp, int payloadType)
    : TagChnRecv(owner), rtp_(rtp) {
    CreateCoder(payloadType);
    jitter_.Clear();
}

int TagRtpRecv::Tick() {
    if (!TagRSBase::Tick()) return 0;
    if (resetPending_.exchange(false)) jitter_.Clear();
    const int64_t now = plat::NowUs();
    rtp_->Receive(jitter_, *coder, now);
    const int frames = jitter_.Release(now, *coder, ring);
    if (frames > 0) {
        ring.Publish();
        rtp_->tCount += frames;
        rtp_->lost = jitter_.gaps();
    }
    return 1;
}
