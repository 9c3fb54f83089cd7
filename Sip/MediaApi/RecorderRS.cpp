#include "RecorderRS.h"

#include "Clock.h"
#include "EngineLog.h"
#include "Session.h"
#include "ThreadCtrl.h"

#include <cstdio>

TagRecordRS::TagRecordRS(TagThreadCtrl* ctrl, std::function<void(TagRSBase*)> leaveSessions,
                         const std::string& fileName)
    : TagSendBase(nullptr), fileName_(fileName), ctrl_(ctrl), leaveSessions_(std::move(leaveSessions)),
      buffers_(std::make_unique<media::RecorderBuffers>()), silence_(SilenceFrameFor(kPtAlaw)) {
    needsBufferWork = true;
    CreateCoder(8);
    char tag[64];
    if (file_.Create(fileName)) {
        std::snprintf(tag, sizeof tag, "TagRecordRS=%p:OK", (void*)this);
    } else {
        std::snprintf(tag, sizeof tag, "TagRecordRS=%p:Fail=%X", (void*)this, unsigned(file_.Error()));
    }
    MediaLog(tag, "%s", fileName.c_str());
}

TagRecordRS::~TagRecordRS() {
    End();
    if (file_.IsOpen()) {
        buffers_->WriteRest([this](const uint8_t* p, int n) { file_.Append(p, size_t(n)); });
        file_.WriteHeader(Total());
        file_.Close();
        char tag[64];
        std::snprintf(tag, sizeof tag, "TagRecordRS=%p:Close", (void*)this);
        MediaLog(tag, "%s", fileName_.c_str());
        if (Dropped() > 0) {
            MediaLog("TagRecordRS::Dropped", "TS=%p, %u frames dropped: no free buffer (%u bytes recorded)",
                     (void*)this, Dropped(), Total());
        }
    }
}

int TagRecordRS::WriteHeader() { return file_.WriteHeader(Total()); }

void TagRecordRS::Append(const uint8_t* bytes, int n) { buffers_->Append(bytes, n); }

int TagRecordRS::Tick() {
    const int first = TagRSBase::Tick();
    if (!first) return 0;
    if (clockRestart_.exchange(false)) clock_ = TagFrameClock(coder->frameSamples);
    int64_t owed = clock_.Owed(plat::NowUs());
    if (owed > kMaxOwedPerTick) owed = kMaxOwedPerTick;
    for (; owed > 0; --owed) {
        clock_.Use();
        const int n = Mix(mixed_, mixedLinear_);
        if (n > 0)
            Append(mixed_, n);
        else
            Append(silence_.bytes, silence_.length);
    }
    if (FramesBehind() > kAheadFrames) {
        const int n = Mix(mixed_, mixedLinear_);
        if (n > 0) Append(mixed_, n);
    }
    return first;
}

int TagRecordRS::ProcessBuffers() {
    if (!file_.IsOpen()) return -20;
    return buffers_->WriteOneFull([this](const uint8_t* p, int n) { file_.Append(p, size_t(n)); });
}

void TagRecordRS::LeaveTargets() {
    if (leaveSessions_) leaveSessions_(this);
    ClearSources();
    session_ = nullptr;
}

int TagRecordRS::StartChannel(TagChannel* channel, TagRSBase* channelRecv) {
    if (!file_.IsOpen()) return -10;
    LeaveTargets();  // a second start moves the recorder
    clockRestart_ = true;
    owner = channel;
    if (channelRecv) AddSource(channelRecv);
    if (ctrl_) ctrl_->Add(this);
    running = true;
    return 0;
}

int TagRecordRS::Start(TagSession* session) {
    if (!file_.IsOpen()) return -10;
    LeaveTargets();
    clockRestart_ = true;
    owner = nullptr;
    session_ = session;
    session->AddRS(this);
    // Logged before the worker takes it, which then owns the tick count.
    MediaLog("TagRecordRS::Start(sess)", "TS=%p, testCount=%d, nWork=%d, t1=%u", (void*)this, tickCount,
             ticksPerFrame, plat::GetTickCount());
    if (ctrl_) ctrl_->Add(this);
    running = true;
    return 0;
}

void TagRecordRS::End() {
    const bool wasRunning = running.exchange(false);
    const uint32_t t2 = plat::GetTickCount();
    // Unregistering waits for a tick in progress (and for the buffer thread to pick its work);
    // then what the sources made up to now is recorded too.
    if (ctrl_) ctrl_->Remove(this);
    for (int i = 0; i < 5000 && busy.load(); ++i) plat::SleepMs(10);
    if (wasRunning && file_.IsOpen()) {
        for (int i = 0; i < kMaxDrainFrames; ++i) {
            const int n = Mix(mixed_, mixedLinear_, true);
            if (n <= 0) break;
            Append(mixed_, n);
        }
    }
    LeaveTargets();
    // The worker has let go, so the tick count is read safely here.
    MediaLog("TagRecordRS::End()", "TS=%p, testCount=%d, t2=%u", (void*)this, tickCount, t2);
}
