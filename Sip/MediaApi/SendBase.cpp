#include "MediaGlobals.h"
#include "EngineLog.h"
#include "RSBase.h"

#include <algorithm>
#include <cstring>

void TagSource::LogTotal(const TagRSBase* consumer) const {
    if (waitCount == 0)
        MediaLog("TagSource::Total", "caller=%p, sour=%p, ts=%p, count=%d, lostCount=%d, errCount=%d",
                 (const void*)consumer, (const void*)this, (const void*)source, count, lostCount,
                 errCount);
    else
        MediaLog("TagSource::Total",
                 "caller=%p, sour=%p, ts=%p, count=%d, lostCount=%d, errCount=%d, waitCount=%d",
                 (const void*)consumer, (const void*)this, (const void*)source, count, lostCount,
                 errCount, waitCount);
}

int TagSource::Read(unsigned char* coded, int* codedLen, short* linear, int* samples,
                    int sourceCount) {
    if (sourceCount > 1 && count == 0) {
        const int frames =
            *samples > 0 ? source->linearRing.Available(linearPos) / (2 * *samples) : 0;
        if (frames < g_minFill.load(std::memory_order_relaxed)) {
            ++errCount;
            *codedLen = -1;
            *samples = -1;
            return -1;
        }
        ++waitCount;
    }
    ++count;
    *codedLen = source->codedRing.ReadExact(&codedPos, coded, *codedLen);
    *samples = source->linearRing.ReadExact(&linearPos, linear, 2 * *samples) / 2;
    return *codedLen;
}

TagSendBase::TagSendBase(TagChannel* ownerChannel) : TagRSBase(false, ownerChannel) {
    sources_.reserve(8);
}

TagSendBase::~TagSendBase() { ClearSources(); }

int TagSendBase::AddSourceLocked(TagRSBase* s) {
    for (const auto& e : sources_)
        if (e.source == s) return -1;
    TagSource e;
    e.source = s;
    sources_.push_back(e);
    s->holders_.push_back(this);
    e.LogTotal(this);
    return 0;
}

int TagSendBase::RemoveSourceLocked(TagRSBase* s) {
    auto it = std::find_if(sources_.begin(), sources_.end(),
                           [s](const TagSource& e) { return e.source == s; });
    if (it == sources_.end()) return -1;
    it->LogTotal(this);
    sources_.erase(it);
    auto& h = s->holders_;
    h.erase(std::remove(h.begin(), h.end(), this), h.end());
    return 0;
}

void TagSendBase::ClearSourcesLocked() {
    for (const auto& e : sources_) {
        e.LogTotal(this);
        auto& h = e.source->holders_;
        h.erase(std::remove(h.begin(), h.end(), this), h.end());
    }
    sources_.clear();
}

int TagSendBase::AddSource(TagRSBase* s) {
    if (!s || s == this) return -1;
    std::lock_guard<std::mutex> w(WiringLock());
    std::lock_guard<std::mutex> g(lock);
    return AddSourceLocked(s);
}

int TagSendBase::RemoveSource(TagRSBase* s) {
    std::lock_guard<std::mutex> w(WiringLock());
    std::lock_guard<std::mutex> g(lock);
    return RemoveSourceLocked(s);
}

int TagSendBase::ClearSources() {
    std::lock_guard<std::mutex> w(WiringLock());
    std::lock_guard<std::mutex> g(lock);
    ClearSourcesLocked();
    return 0;
}

int TagSendBase::SourceCount() {
    std::lock_guard<std::mutex> g(lock);
    return int(sources_.size());
}

bool TagSendBase::SourceCounters(TagRSBase* s, TagSource* out) {
    std::lock_guard<std::mutex> g(lock);
    for (const auto& e : sources_)
        if (e.source == s) {
            *out = e;
            return true;
        }
    return false;
}

int TagSendBase::Mix(unsigned char* codedOut, short* linearOut) {
    if (!coder) return 0;
    const int fb = coder->frameBytes;
    const int fs = coder->frameSamples;
    const int pt = coder->payloadType;
    int frames = 0;
    int firstPt = -1;
    int n;
    {
        std::lock_guard<std::mutex> g(lock);
        n = int(sources_.size());
        for (auto& e : sources_) {
            if (frames >= kMaxFrames) break;
            TagRSBase* src = e.source;
            if (!src->coder) continue;
            const bool same = src->coder->payloadType == pt;
            int codedLen = same ? fb : 0;
            int samples = fs;
            if (e.Read(mixReadCoded_, &codedLen, mixRead_, &samples, n) < 0 && codedLen < 0)
                continue;  // held back by the fill check
            bool counted;
            if (same) {
                counted = codedLen > 0 && samples > 0;
                if (codedLen == 0) ++e.lostCount;
            } else {
                counted = samples > 0;
                if (samples == 0) ++e.lostCount;
            }
            if (!counted) continue;
            if (frames == 0) {
                firstPt = src->coder->payloadType;
                if (same) memcpy(mixCoded_, mixReadCoded_, size_t(codedLen));
                memcpy(mixFirst_, mixRead_, size_t(fs) * sizeof(short));
                for (int i = 0; i < fs; ++i) mixSum_[i] = mixRead_[i];
            } else {
                for (int i = 0; i < fs; ++i) mixSum_[i] += mixRead_[i];
            }
            ++frames;
        }
    }
    if (n == 1) phase = 0;
    if (frames == 0) {
        ++noneCount;
        phase = 0;
        return 0;
    }
    if (frames == 1 && firstPt == pt) {
        memcpy(codedOut, mixCoded_, size_t(fb));
        memcpy(linearOut, mixFirst_, size_t(fs) * sizeof(short));
        return fb;
    }
    bool unscaled = true;
    for (int i = 0; i < fs; ++i) {
        int s = mixSum_[i];
        if (s > 32000) {
            s = 32000;
            unscaled = false;
        } else if (s < -32000) {
            s = -32000;
            unscaled = false;
        }
        if (!unscaled) s = s / 4 * 3;
        linearOut[i] = short(s);
    }
    return coder->Encode(linearOut, fs, codedOut);
}
