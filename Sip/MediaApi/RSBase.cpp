#include "RSBase.h"

#include "EngineLog.h"

#include <algorithm>

std::mutex& WiringLock() {
    static std::mutex m;
    return m;
}

TagRSBase::TagRSBase(bool isProducer, TagChannel* ownerChannel)
    : producer(isProducer), owner(ownerChannel) {}

TagRSBase::~TagRSBase() {
    running = false;
    DetachFromConsumers();
}

int TagRSBase::Tick() {
    if (!running.load(std::memory_order_relaxed)) return 0;
    ++tickCount;
    const bool first = phase == 0;
    if (++phase >= ticksPerFrame) phase = 0;
    return first ? 1 : 0;
}

int TagRSBase::Start() {
    running = true;
    return 0;
}

void TagRSBase::Stop() { running = false; }

void TagRSBase::CreateCoder(int payloadType) {
    coder = CreateCoderFor(payloadType);
    ticksPerFrame = std::max(1, coder->frameSamples / 80);
    phase = 0;
    tickCount = 0;
}

int TagRSBase::PushCoded(const unsigned char* bytes, int count) {
    if (count > kMaxPush) {
        MediaLog("TagRSBase::PushCoded", "refused %d bytes (at most %d)", count, kMaxPush);
        return -1;
    }
    if (count <= 0 || !coder) return 0;
    // Whole payloads of at most 60 ms at a time; a rest that is no whole frame is dropped.
    int off = 0;
    while (off < count) {
        int len = 0, samples = 0;
        while (off + len < count && samples + coder->frameSamples <= kMaxDecodedSamples) {
            const int fl = coder->FrameLength(bytes + off + len, count - off - len);
            if (fl <= 0) break;
            len += fl;
            samples += coder->frameSamples;
        }
        if (len == 0) break;
        TagFrameSpan spans[kMaxFramesPerPayload];
        int frames = 0;
        if (coder->Decode(bytes + off, len, pushSamples_, spans, &frames) > 0)
            AddFrames(bytes + off, pushSamples_, spans, frames);
        off += len;
    }
    ring.Publish();
    return count;
}

void TagRSBase::AddFrames(const unsigned char* coded, const short* samples, const TagFrameSpan* spans,
                          int count) {
    for (int i = 0; i < count; ++i)
        ring.Add(coded + spans[i].byteOffset, spans[i].bytes, samples + spans[i].sampleOffset, spans[i].samples);
}

int TagRSBase::PushLinear(const short* samples) {
    if (!coder) return 0;
    const int n = coder->Encode(samples, 160, pushCoded_);
    ring.Add(pushCoded_, n > 0 ? n : 0, samples, 160);
    ring.Publish();
    return n;
}

void TagRSBase::DetachFromConsumers() {
    std::lock_guard<std::mutex> w(WiringLock());
    std::vector<TagSendBase*> holders;
    holders.swap(holders_);
    for (TagSendBase* c : holders) {
        std::lock_guard<std::mutex> g(c->lock);
        c->RemoveSourceLocked(this);
    }
}
