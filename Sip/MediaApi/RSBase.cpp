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
    const int n = coder->Decode(bytes, count, pushSamples_);
    codedRing.Write(bytes, count);
    if (n > 0) linearRing.Write(pushSamples_, n * int(sizeof(short)));
    return count;
}

int TagRSBase::PushLinear(const short* samples) {
    if (!coder) return 0;
    const int n = coder->Encode(samples, 160, pushCoded_);
    if (n > 0) codedRing.Write(pushCoded_, n);
    linearRing.Write(samples, 320);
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
