// A recorder: a consumer stream that writes what it mixes from its sources (a channel's
// received audio, or a session's producers) to an A-law WAV file. Frames are collected in two
// buffers on the working thread and written to the file by the worker's buffer thread. A
// recording follows the wall clock: a frame for which the sources give nothing is recorded as
// silence, so a caller who sends nothing is recorded as silence and the length limit is time.
#pragma once
#include "FrameClock.h"
#include "RSBase.h"
#include "RecorderBuffers.h"
#include "SilenceFrame.h"
#include "WavWriter.h"

#include <functional>
#include <memory>
#include <string>

class TagChannel;
class TagSession;
class TagThreadCtrl;

class TagRecordRS : public TagSendBase {
public:
    // Creates (replaces) the file at once; a file that cannot be created is logged and the
    // recorder then refuses to start.
    TagRecordRS(TagThreadCtrl* ctrl, std::function<void(TagRSBase*)> leaveSessions, const std::string& fileName);
    ~TagRecordRS() override;

    int Tick() override;
    int ProcessBuffers() override;
    void Stop() override { End(); }

    // 0, or -10 when the file is not open. A recorder records one target: a second start
    // moves it there.
    int StartChannel(TagChannel* channel, TagRSBase* channelRecv);
    using TagSendBase::Start;
    int Start(TagSession* session);
    void End();

    int WriteHeader();
    bool FileOpen() const { return file_.IsOpen(); }
    // Audio bytes recorded so far (8000 a second).
    uint32_t Total() const { return buffers_->Total(); }
    uint32_t Dropped() const { return buffers_->Dropped(); }

    // Frames still waiting in the sources that a stop records (about half a second at most).
    static constexpr int kMaxDrainFrames = 25;
    // Frames a held-up recorder records at one tick; what it still owes follows at the next.
    static constexpr int kMaxOwedPerTick = 25;
    // A source further ahead of the clock than this many frames (its sender's clock runs fast)
    // gives one frame more per tick, so its surplus is recorded rather than skipped.
    static constexpr int kAheadFrames = 10;

private:
    void Append(const uint8_t* bytes, int n);
    // Leaves the channel or session it records.
    void LeaveTargets();

    std::string fileName_;
    TagThreadCtrl* ctrl_;
    std::function<void(TagRSBase*)> leaveSessions_;
    TagSession* session_ = nullptr;
    std::unique_ptr<media::RecorderBuffers> buffers_;
    const TagSilenceFrame& silence_;
    TagFrameClock clock_{160};
    // Set by a start: the worker begins the clock anew at its next tick.
    std::atomic<bool> clockRestart_{true};
    media::WavAlawFile file_;
    unsigned char mixed_[kMaxDecodedSamples];
    short mixedLinear_[kMaxDecodedSamples];
};
