#include "FrameRing.h"

bool TagFrameRing::Add(const unsigned char* coded, int codedLen, const short* samples, int count) {
    if (count <= 0 || count > int(kSamples / 10) || codedLen < 0 || codedLen > int(kBytes / 10))
        return false;
    for (int i = 0; i < count; ++i)
        linear_[(wSample_ + uint32_t(i)) % kSamples].store(samples[i], std::memory_order_relaxed);
    for (int i = 0; i < codedLen; ++i)
        coded_[(wByte_ + uint32_t(i)) % kBytes].store(coded[i], std::memory_order_relaxed);
    Frame& f = frames_[wFrame_ % kFrames];
    f.sample.store(wSample_, std::memory_order_relaxed);
    f.byte.store(wByte_, std::memory_order_relaxed);
    f.samples.store(count, std::memory_order_relaxed);
    f.bytes.store(codedLen, std::memory_order_relaxed);
    ++wFrame_;
    wSample_ += uint32_t(count);
    wByte_ += uint32_t(codedLen);
    return true;
}

void TagFrameRing::Publish() {
    const int n = int(wSample_ - publishedSample_);
    if (n == 0) return;
    publishedSample_ = wSample_;
    if (n > largestPublish_.load(std::memory_order_relaxed))
        largestPublish_.store(n, std::memory_order_relaxed);
    published_.store(wFrame_, std::memory_order_release);
}

void TagFrameRing::Clear() {
    wFrame_ = wSample_ = wByte_ = publishedSample_ = 0;
    largestPublish_.store(0, std::memory_order_relaxed);
    published_.store(0, std::memory_order_release);
}

TagFrameRing::Cursor TagFrameRing::End() const {
    Cursor c;
    c.frame = published_.load(std::memory_order_acquire);
    if (c.frame > 0) {
        const Frame& f = frames_[(c.frame - 1) % kFrames];
        c.sample = f.sample.load(std::memory_order_relaxed) +
                   uint32_t(f.samples.load(std::memory_order_relaxed));
    }
    return c;
}

int TagFrameRing::Available(const Cursor& c) const {
    const Cursor e = End();
    const int32_t d = int32_t(e.sample - c.sample);
    return d > 0 ? d : 0;
}

bool TagFrameRing::CatchUp(Cursor* c) const {
    const Cursor e = End();
    if (e.frame - c->frame > kFrames - kSlackFrames || e.sample - c->sample > kSamples - kSlackSamples ||
        int32_t(e.sample - c->sample) < 0) {
        *c = e;
        return true;
    }
    return false;
}

void TagFrameRing::CopySamples(uint32_t from, int n, short* out) const {
    for (int i = 0; i < n; ++i) out[i] = linear_[(from + uint32_t(i)) % kSamples].load(std::memory_order_relaxed);
}

void TagFrameRing::Settle(Cursor* c, uint32_t published) const {
    while (c->frame < published) {
        const Frame& f = frames_[c->frame % kFrames];
        const uint32_t end = f.sample.load(std::memory_order_relaxed) + uint32_t(f.samples.load(std::memory_order_relaxed));
        if (int32_t(end - c->sample) > 0) break;
        ++c->frame;
    }
}

int TagFrameRing::Read(Cursor* c, int n, short* out) const {
    if (n <= 0) return 0;
    CatchUp(c);
    const uint32_t published = published_.load(std::memory_order_acquire);
    if (Available(*c) < n) return 0;
    CopySamples(c->sample, n, out);
    c->sample += uint32_t(n);
    Settle(c, published);
    return n;
}

int TagFrameRing::ReadFrames(Cursor* c, int n, short* out, unsigned char* coded, int cap) const {
    if (n <= 0) return -1;
    CatchUp(c);
    const uint32_t published = published_.load(std::memory_order_acquire);
    uint32_t fi = c->frame;
    if (fi >= published || frames_[fi % kFrames].sample.load(std::memory_order_relaxed) != c->sample) return -1;
    int samples = 0, bytes = 0, last = 1 << 30;
    const uint32_t firstByte = frames_[fi % kFrames].byte.load(std::memory_order_relaxed);
    while (samples < n) {
        if (fi >= published) return -1;
        const Frame& f = frames_[fi % kFrames];
        const int b = f.bytes.load(std::memory_order_relaxed);
        if (b <= 0 || b > last) return -1;
        last = b;
        samples += f.samples.load(std::memory_order_relaxed);
        bytes += b;
        ++fi;
    }
    if (samples != n || bytes > cap) return -1;
    CopySamples(c->sample, n, out);
    for (int i = 0; i < bytes; ++i) coded[i] = coded_[(firstByte + uint32_t(i)) % kBytes].load(std::memory_order_relaxed);
    c->sample += uint32_t(n);
    c->frame = fi;
    return bytes;
}
