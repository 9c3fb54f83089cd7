#include "ChnStreams.h"

#include "Hrtp.h"

TagChnSend::TagChnSend(TagChannel* owner) : TagSendBase(owner) { CreateCoder(kPtAlaw); }

int TagChnSend::Tick() {
    if (!TagRSBase::Tick()) return 0;
    const int n = Mix(outCoded_, outLinear_);
    if (n > 0) {
        codedRing.Write(outCoded_, n);
        linearRing.Write(outLinear_, coder->frameSamples * int(sizeof(short)));
    }
    return 1;
}

TagRtpSend::TagRtpSend(TagChannel* owner, TagHrtp* rtp, int payloadType)
    : TagChnSend(owner), rtp_(rtp) {
    CreateCoder(payloadType);
}

int TagRtpSend::Tick() {
    if (!TagRSBase::Tick()) return 0;
    const int n = Mix(outCoded_, outLinear_);
    if (n > 0 && !rtp_->sendingDigit.load(std::memory_order_relaxed))
        rtp_->SendAudio(outCoded_, n, coder->payloadType, uint32_t(coder->frameSamples));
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
    rtp_->Receive(jitter_, *coder);
    for (;;) {
        int len = 0, samples = 0;
        const int more = jitter_.Release(relCoded_, &len, relLinear_, &samples);
        if (len > 0) {
            codedRing.Write(relCoded_, len);
            if (samples > 0) linearRing.Write(relLinear_, samples * int(sizeof(short)));
            ++rtp_->tCount;
            rtp_->lost = jitter_.gaps();
        }
        if (more <= 0) break;
    }
    return 1;
}
