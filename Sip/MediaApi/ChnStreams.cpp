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
    : TagChnSend(owner), rtp_(rtp), silence_(SilenceFrameFor(payloadType)), clock_(silence_.samples) {
    CreateCoder(payloadType);
}

void TagRtpSend::SendFrame(const unsigned char* bytes, int len) {
    // While a keypad digit goes out its events stand for the audio (the digit path moves the
    // timestamp over the digit itself).
    if (!rtp_->sendingDigit.load(std::memory_order_relaxed))
        rtp_->SendAudio(bytes, len, coder->payloadType, uint32_t(coder->frameSamples));
}

int TagRtpSend::Tick() {
    if (!TagRSBase::Tick()) return 0;
    int64_t owed = clock_.Owed(plat::NowUs());
    if (owed > kMaxOwed) {
        // Held up too long to send what it owes: the time lost passes without packets.
        rtp_->AdvanceTimestamp(uint32_t((owed - 1) * coder->frameSamples));
        clock_.Use(owed - 1);
        owed = 1;
    }
    for (; owed > 0; --owed) {
        clock_.Use();
        const int n = Mix(outCoded_, outLinear_);
        if (n > 0) {
            SendFrame(outCoded_, n);
        } else if (silence_.length > 0) {
            SendFrame(silence_.bytes, silence_.length);
            silentFrames_.fetch_add(1, std::memory_order_relaxed);
        }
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
