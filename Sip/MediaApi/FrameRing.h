// The audio a stream makes, for any number of readers on other threads: one writer adds codec
// frames (each with its coded bytes, possibly none, and its decoded samples) and then publishes
// them together with one atomic store, so a reader sees a frame whole or not at all. Readers
// keep their own cursor; a reader that falls too far behind jumps to the newest audio.
#pragma once
#include <atomic>
#include <cstdint>

class TagFrameRing {
public:
    static constexpr uint32_t kSamples = 4096;  // linear capacity (512 ms)
    static constexpr uint32_t kBytes = 4096;    // coded capacity
    static constexpr uint32_t kFrames = 256;
    // A reader further behind than capacity minus this slack starts again at the newest audio.
    static constexpr uint32_t kSlackSamples = 1024;
    static constexpr uint32_t kSlackFrames = 64;

    struct Cursor {
        uint32_t frame = 0;   // the frame that holds `sample` (or the next one to come)
        uint32_t sample = 0;  // absolute sample position
    };

    // Writer: adds one frame, visible to readers only after Publish. False (nothing added) for
    // a frame without samples or one larger than a tenth of the capacity.
    bool Add(const unsigned char* coded, int codedLen, const short* samples, int count);
    // Writer: makes every frame added since the last call visible at once.
    void Publish();
    // Writer: samples of the largest publish so far (how far the audio may jump at once).
    int LargestPublish() const { return largestPublish_.load(std::memory_order_relaxed); }

    // A cursor at the newest published audio: a reader that starts here hears what comes next.
    Cursor End() const;
    // Published samples after the cursor (0 when it stands at the end).
    int Available(const Cursor& c) const;
    // Exactly n samples into out, or none (0).
    int Read(Cursor* c, int n, short* out) const;
    // When the frames at the cursor cover exactly n samples, all carry coded bytes, and none
    // follows a shorter one (a short frame such as a silence description ends a packet): their
    // samples into out, their coded bytes into coded (at most cap), and the coded byte count.
    // Otherwise -1 and the cursor does not move.
    int ReadFrames(Cursor* c, int n, short* out, unsigned char* coded, int cap) const;
    // Moves a cursor that fell too far behind to the end; true when it did.
    bool CatchUp(Cursor* c) const;
    // Forgets everything (writer side, while no reader runs).
    void Clear();

private:
    struct Frame {
        std::atomic<uint32_t> sample{0};
        std::atomic<uint32_t> byte{0};
        std::atomic<int> samples{0};
        std::atomic<int> bytes{0};
    };
    void CopySamples(uint32_t from, int n, short* out) const;
    // Moves c->frame to the frame that holds c->sample (published frames only).
    void Settle(Cursor* c, uint32_t published) const;

    std::atomic<int16_t> linear_[kSamples] = {};
    std::atomic<unsigned char> coded_[kBytes] = {};
    Frame frames_[kFrames];
    std::atomic<uint32_t> published_{0};  // frames readers may take
    std::atomic<int> largestPublish_{0};
    // Writer's own positions (frames, samples and bytes added so far).
    uint32_t wFrame_ = 0;
    uint32_t wSample_ = 0;
    uint32_t wByte_ = 0;
    uint32_t publishedSample_ = 0;
};
