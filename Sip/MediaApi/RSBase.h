// Streams: producers make frames (receive sides of channels, players), consumers take frames
// from their sources, mix them and use the result (send sides of channels, recorders). A
// started stream is ticked every 10 ms by one worker and acts once per codec frame.
#pragma once
#include "BaseCoder.h"
#include "FrameRing.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class TagChannel;
class TagThreadEnd;
class TagSendBase;

class TagRSBase {
public:
    TagRSBase(bool isProducer, TagChannel* owner);
    virtual ~TagRSBase();
    TagRSBase(const TagRSBase&) = delete;
    TagRSBase& operator=(const TagRSBase&) = delete;

    // The tick rule: 1 on a frame's first tick while running, else 0.
    virtual int Tick();
    virtual int ProcessBuffers() { return 0; }
    virtual int AddSource(TagRSBase*) { return 0; }
    virtual int RemoveSource(TagRSBase*) { return 0; }
    virtual int ClearSources() { return 0; }
    virtual int Start();
    virtual void Stop();
    virtual void Reset() {}

    // Replaces the coder by the one of the payload type; restarts the frame phase.
    void CreateCoder(int payloadType);
    // Decodes count coded bytes and publishes their frames: count, 0 when they do not decode,
    // -1 above 960 bytes.
    int PushCoded(const unsigned char* bytes, int count);
    // Encodes 160 samples and publishes them as one frame.
    int PushLinear(const short* samples);
    // Adds the frames of one decoded payload to the ring (published by the caller).
    void AddFrames(const unsigned char* coded, const short* samples, const TagFrameSpan* spans, int count);

    // Removes this producer from every consumer that has it as a source.
    void DetachFromConsumers();

    static constexpr int kMaxPush = 960;

    const bool producer;
    std::atomic<bool> running{false};
    std::atomic<bool> busy{false};
    std::atomic<bool> needsBufferWork{false};
    int tickCount = 0;
    std::atomic<TagThreadEnd*> worker{nullptr};
    TagChannel* owner;
    std::mutex lock;
    // What the stream makes, for its consumers (and the application of an external channel).
    TagFrameRing ring;
    std::atomic<int> noneCount{0};
    std::unique_ptr<TagBaseCoder> coder;
    int ticksPerFrame = 2;
    int phase = 0;

protected:
    friend class TagSendBase;
    // Consumers holding this stream as a source (guarded by the wiring lock).
    std::vector<TagSendBase*> holders_;

private:
    short pushSamples_[kMaxDecodedSamples];
    unsigned char pushCoded_[kMaxPush];
};

// The lock that guards who is a source of whom; taken before any stream lock.
std::mutex& WiringLock();

class TagRecvBase : public TagRSBase {
public:
    explicit TagRecvBase(TagChannel* owner) : TagRSBase(true, owner) {}
};

// One entry of a consumer's source list: its own cursor in the source's ring. A reader starts
// at the newest audio and takes its first frame once a cushion has gathered behind it (one
// frame more than the source publishes at once; with several sources the fill level), so the
// timing of the source's worker does not show in what the consumer takes.
struct TagSource {
    TagFrameRing::Cursor cursor;
    TagRSBase* source = nullptr;
    bool started = false;
    int count = 0;
    int waitCount = 0;
    int lostCount = 0;
    int errCount = 0;

    // One frame of `samples` samples into linear: with wantCoded, the source's own coded bytes
    // too when its frames line up (their count, else 0). -1 when nothing was taken (held back
    // for the cushion, or the source has nothing).
    int Read(bool wantCoded, unsigned char* coded, int cap, short* linear, int samples, int sourceCount,
             bool drain = false);
    void LogTotal(const TagRSBase* consumer) const;
    // Samples that must wait behind the cursor before the first read.
    int Need(int samples, int sourceCount) const;

    // A reader further behind than this many frames over what it needs skips to the newest.
    static constexpr int kMaxBehind = 25;
};

class TagSendBase : public TagRSBase {
    friend class TagRSBase;

public:
    explicit TagSendBase(TagChannel* owner);
    ~TagSendBase() override;
    int AddSource(TagRSBase* s) override;
    int RemoveSource(TagRSBase* s) override;
    int ClearSources() override;

    // Gathers one frame from the sources: coded byte count of the result, 0 when none came.
    // drain: takes what waits without gathering a cushion first (a consumer that stops).
    // codedOut and linearOut hold kMaxDecodedSamples each; they may be written also when
    // nothing came.
    int Mix(unsigned char* codedOut, short* linearOut, bool drain = false);
    int SourceCount();
    // Frames a source holds beyond the cushion (the most of any source).
    int FramesBehind();
    // Frames to take on a frame tick: one, and up to kMaxCatchUp more while a source holds
    // more than a frame beyond the cushion (the consumer was held up and catches up).
    int FramesToMix();
    static constexpr int kMaxCatchUp = 3;
    // Counters of the entry for s (for tests and logs); false when s is no source.
    bool SourceCounters(TagRSBase* s, TagSource* out);

    static constexpr int kMaxFrames = 30;

protected:
    int AddSourceLocked(TagRSBase* s);
    int RemoveSourceLocked(TagRSBase* s);
    void ClearSourcesLocked();

    std::vector<TagSource> sources_;
    short mixRead_[kMaxDecodedSamples];
    unsigned char mixReadCoded_[kMaxDecodedSamples];
    int mixSum_[kMaxDecodedSamples];
};
