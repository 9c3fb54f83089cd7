/*
 * Lets a consumer stream pull frames from the rings of its sources and combine them into one frame
 * of its own codec. Each source entry has a cursor and a started flag: Read waits until a cushion
 * has gathered, then delivers frame by frame until the ring runs dry. Mix reads the sources under
 * the stream's lock, sums what they give and encodes it. Changes to the wiring take the wiring
 * lock first and the stream's lock second, and keep sources_ and each source's holders_ in step.
 */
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

int TagSource::Need(int samples, int sourceCount) const {
    // One frame to read plus the largest block the source publishes, at least a frame: 160 samples
    // with blocks of 240 need 400.
    const int cushion = samples + std::max(samples, source->ring.LargestPublish());
    // The fill level of a mix holds for the first frame; after a source ran dry only the
    // cushion is gathered again, so a late frame of one source costs one frame of it.
    const int fill = sourceCount > 1 && count == 0 ? g_minFill.load(std::memory_order_relaxed) * samples : 0;
    // A g_minFill of 4 asks for 640 samples of 160-sample frames, which outweighs a cushion of
    // 320.
    return std::max(cushion, fill);
}

// Returns the coded length when the source's own coded bytes were copied, 0 when only linear
// samples were read, and -1 when there is no frame this time.
int TagSource::Read(bool wantCoded, unsigned char* coded, int cap, short* linear, int samples,
                    int sourceCount, bool drain) {
    const TagFrameRing& r = source->ring;
    const int avail = r.Available(cursor);
    const int need = Need(samples, sourceCount);
    if (drain) {
        // A drain takes what is left without waiting for a cushion, which might never fill.
        started = true;
    } else if (!started) {
        if (avail < need) {
            ++errCount;
            return -1;
        }
        started = true;
        // Counts only refills after a dry spell or a skip, not the first start.
        if (count > 0) ++waitCount;
    } else if (avail > need + kMaxBehind * samples) {
        // Far more than the cushion waits (the consumer was held up long): take the newest audio.
        cursor = r.End();
        // At the ring's end nothing is waiting, so the cushion has to build up again.
        started = false;
        ++errCount;
        return -1;
    }
    int codedLen = wantCoded ? r.ReadFrames(&cursor, samples, linear, coded, cap) : -1;
    if (codedLen < 0) {
        codedLen = 0;
        if (r.Read(&cursor, samples, linear) != samples) {
            started = false;  // ran dry: gather the cushion again
            ++lostCount;
            return -1;
        }
    }
    ++count;
    return codedLen;
}

TagSendBase::TagSendBase(TagChannel* ownerChannel) : TagRSBase(false, ownerChannel) {
    sources_.reserve(8);
}

// Takes this stream out of every source's holders_, which would otherwise keep a dangling pointer.
TagSendBase::~TagSendBase() { ClearSources(); }

// The Locked variants take no lock themselves; the public methods show the order in which a caller
// must hold both. A source already present is refused, so it cannot be mixed twice.
int TagSendBase::AddSourceLocked(TagRSBase* s) {
    for (const auto& e : sources_)
        if (e.source == s) return -1;
    TagSource e;
    e.source = s;
    e.cursor = s->ring.End();  // from what the source makes next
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

int TagSendBase::FramesBehind() {
    if (!coder) return 0;
    const int fs = coder->frameSamples;
    std::lock_guard<std::mutex> g(lock);
    const int n = int(sources_.size());
    int behind = 0;
    for (const auto& e : sources_) {
        if (!e.started) continue;
        // Counts whole frames beyond the cushion: 960 samples waiting, 320 needed and 160 a frame
        // give 4. The source furthest behind decides, and a source short of its cushion counts as
        // 0.
        behind = std::max(behind, (e.source->ring.Available(e.cursor) - e.Need(fs, n)) / fs);
    }
    return behind;
}

int TagSendBase::FramesToMix() {
    // A backlog of 0 or 1 still gives one frame; a backlog of 3 gives 3, if kMaxCatchUp allows two
    // extra.
    const int extra = FramesBehind() - 1;
    return 1 + std::clamp(extra, 0, kMaxCatchUp);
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

// Returns the number of coded bytes in codedOut, or 0 without a coder or when no source had a
// frame. A source that gives nothing is left out and does not delay the others.
int TagSendBase::Mix(unsigned char* codedOut, short* linearOut, bool drain) {
    if (!coder) return 0;
    const int fs = coder->frameSamples;
    const int pt = coder->payloadType;
    int frames = 0;
    int firstCoded = 0;
    int n;
    {
        std::lock_guard<std::mutex> g(lock);
        n = int(sources_.size());
        for (auto& e : sources_) {
            if (frames >= kMaxFrames) break;
            TagRSBase* src = e.source;
            if (!src->coder) continue;
            // Coded bytes are usable only if both sides have the same payload type; otherwise the
            // linear samples are re-encoded.
            const bool same = src->coder->payloadType == pt;
            if (frames == 0) {
                // The first frame goes straight to the output; a second one starts the sum.
                const int codedLen = e.Read(same, codedOut, kMaxDecodedSamples, linearOut, fs, n, drain);
                if (codedLen < 0) continue;
                firstCoded = codedLen;
            } else {
                const int codedLen = e.Read(same, mixReadCoded_, int(sizeof mixReadCoded_), mixRead_, fs, n, drain);
                if (codedLen < 0) continue;
                if (frames == 1)
                    for (int i = 0; i < fs; ++i) mixSum_[i] = linearOut[i] + mixRead_[i];
                else
                    for (int i = 0; i < fs; ++i) mixSum_[i] += mixRead_[i];
            }
            ++frames;
        }
    }
    if (frames == 0) {
        ++noneCount;
        return 0;
    }
    // One source of the same codec: its frames go on unchanged.
    if (frames == 1 && firstCoded > 0) return firstCoded;
    // A lone frame without coded bytes goes through the same limiting and encoding as a sum.
    if (frames == 1)
        for (int i = 0; i < fs; ++i) mixSum_[i] = linearOut[i];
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
        // From the first clipped sample to the end of the frame, samples are cut to three
        // quarters: 33000 becomes 32000 and then 24000, and a following 1000 becomes 750. Each
        // frame starts unscaled again.
        if (!unscaled) s = s / 4 * 3;
        linearOut[i] = short(s);
    }
    return coder->Encode(linearOut, fs, codedOut);
}
