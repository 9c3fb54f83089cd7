/*
 * Runs calls whose audio is the PC's own microphone and speaker. Recording polls a recorder that
 * captures on its own thread, while linking to another line starts a bridge: StartRtp opens a
 * media channel and both sound devices, then two threads copy 40 ms buffers, one in each
 * direction. AttachPeer and DetachPeer tie the bridge's life to pPeer. The threads use the devices
 * and the channel without a lock, so EndRtp must join them before it releases either.
 */
#include "VirCall.h"

#include "Clock.h"
#include "FileName.h"
#include "HbrMediaApi.h"
#include "KeyCmds.h"
#include "LineExchange.h"
#include "G711.h"
#include "ProgramLog.h"
#include "SoundDevice.h"
#include "TelDrive.h"
#include "WaveRecord.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {
// The bridge moves 40 ms of A-law per buffer each way.
constexpr int kBridgeBytes = 320;
constexpr uint8_t kAlawSilence = 0xD5;

void LogBridge(TagLineCall& call, const char* fmt, int a, int b) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    call.Log(buf);
}
}  // namespace

TagVirCall::TagVirCall(int global, TagHbCard* card) : TagLineCall(global, 0, card), monitorLine_(global) {}

TagVirCall::~TagVirCall() {
    StopPlay();
    // Both bridge threads use members of this object, so they must be joined before the members
    // go; a joinable std::thread would also end the program in its destructor.
    EndRtp();
}

void* TagVirCall::Channel() const { return reinterpret_cast<void*>(static_cast<intptr_t>(mChannel)); }

void TagVirCall::ClearKeys() { SetMonitorKeys(monitorLine_, ""); }

// The base method is called for its effects alone; the count comes from the typed keys of the
// monitor line.
int TagVirCall::KeysLen() {
    TagLineCall::KeysLen();
    return static_cast<int>(GetMonitorKeys(monitorLine_).size());
}

int TagVirCall::Record(const std::string& file, int seconds, int stopOnKey) {
    const std::string path = plat::ResolvePath(file);
    TagWaveRecord rec(path, -1);
    if (rec.status < 0) return -2;
    const int started = rec.Start();
    if (started < 0) {
        // Nothing to record from (no capture device): the empty file goes.
        rec.Close();
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return started;
    }
    const int64_t start = plat::NowMs();
    // Widened before the multiplication, so a long time cannot overflow an int; zero or less means
    // no limit.
    const int64_t limit = int64_t(seconds) * 1000;
    while (!IsStopped() && !rec.IsEnd()) {
        if (limit > 0 && plat::NowMs() - start > limit) {
            LogCallMsg("Rec timeout...");
            break;
        }
        // Keys already in the cell when the recording begins stop it at once, as nothing in this
        // method clears them.
        if (stopOnKey && KeysLen() > 0) {
            LogCallMsg("Press key...");
            break;
        }
        plat::SleepMs(30);
    }
    // Joins the capture thread and completes the header, so the file is finished when this
    // returns.
    rec.Close();
    return 0;
}

// SIP lines (the first card's lines) are admitted as peers.
int TagVirCall::LinkTo(int line, int) {
    if (line < 0 || line == LineNo()) return -1;
    uint8_t type = 255;
    TagTelDrive* drive = LineTable();
    auto* peer = drive ? dynamic_cast<TagLineCall*>(drive->GetCall(line, &type)) : nullptr;
    char msg[96];
    if (!peer) {
        std::snprintf(msg, sizeof msg, "GetCall(destLine=%d) is NULL", line);
        Log(msg);
        return -200;
    }
    if (type != SIP_LINE_TYPE && type != PHY_LINE_TYPE) {
        std::snprintf(msg, sizeof msg, "GetCall(destLine=%d) type=%d", line, type);
        Log(msg);
        return -200;
    }
    return AttachPeer(peer);
}

int TagVirCall::UnlinkTo(int line, int) {
    if (line < 0) return -1;
    if (!pPeer || pPeer->LineNo() != line) return -2;
    return DetachPeer();
}

int TagVirCall::UnlinkAll() {
    DetachPeer();
    return 0;
}

int TagVirCall::AttachPeer(TagLineCall* peer) {
    // Set before the peer is told, so a call back from it finds the link in place. The result is
    // the bridge's alone; the peer's answer is dropped.
    pPeer = peer;
    const int r = StartRtp();
    if (peer) peer->LinkTo(LineNo(), 0);
    return r;
}

int TagVirCall::DetachPeer() {
    TagLineCall* peer = pPeer;
    if (!peer) return -1;
    pPeer = nullptr;  // before the peer's unlink, which may come back to this line
    peer->UnlinkTo(LineNo(), 0);
    StopPlay();
    EndRtp();
    return 0;
}

int TagVirCall::StartRtp() {
    // Must come before the lock: EndRtp takes the same mutex, which is not recursive.
    if (mChannel) EndRtp();
    std::lock_guard<std::mutex> g(bridgeLock_);
    running_ = false;
    endBridge_ = false;
    void* ch = nullptr;
    int r = ms_external_channel_create(&ch);
    mChannel = static_cast<int>(reinterpret_cast<intptr_t>(ch));
    LogBridge(*this, "TagVirCall::StartRtp::ms_external_channel_create : mChannel=%d, ret=%d", mChannel, r);
    r = ms_external_channel_start(ch, 8);
    LogBridge(*this, "TagVirCall::StartRtp::ms_external_channel_start : mChannel=%d, ret=%d", mChannel, r);
    std::string err;
    mic_ = OpenSoundIn(SoundFormat{}, &err);
    if (!mic_) {
        Log("waveInOpen Err. [" + err + "]");
        return -1;
    }
    speaker_ = OpenSoundOut(SoundFormat{}, &err);
    if (!speaker_) {
        Log("waveOutOpen Err. [" + err + "]");
        mic_.reset();
        return -2;
    }
    // Set before the threads start, since both loops test it first and would leave at once.
    running_ = true;
    micThread_ = std::thread([this] { MicLoop(); });
    speakerThread_ = std::thread([this] { SpeakerLoop(); });
    Log("wave in=1, out=1");
    return 0;
}

// Microphone to the call: each 40 ms captured goes to the media engine as A-law.
void TagVirCall::MicLoop() {
    std::vector<int16_t> pcm(kBridgeBytes);
    std::vector<uint8_t> alaw(kBridgeBytes);
    void* ch = Channel();
    while (running_ && !endBridge_ && !IsStopped()) {
        if (!mic_->Read(pcm.data(), pcm.size())) {
            Log("the microphone failed");
            break;
        }
        g711::EncodeAlaw(pcm.data(), kBridgeBytes, alaw.data());
        ms_push_data(ch, alaw.data(), kBridgeBytes);
    }
}

// The call to the speaker: 40 ms of the call's audio per buffer, silence when the media engine
// has less than a whole buffer.
void TagVirCall::SpeakerLoop() {
    std::vector<uint8_t> alaw(kBridgeBytes);
    std::vector<int16_t> pcm(kBridgeBytes);
    void* ch = Channel();
    while (running_ && !endBridge_ && !IsStopped()) {
        int len = kBridgeBytes;
        ms_get_data(ch, alaw.data(), &len);
        // A short buffer is replaced as a whole, so its few real bytes are dropped too.
        if (len < kBridgeBytes) std::fill(alaw.begin(), alaw.end(), kAlawSilence);
        for (int i = 0; i < kBridgeBytes; ++i) pcm[i] = g711::AlawToLinear(alaw[i]);
        if (!speaker_->Write(pcm.data(), pcm.size())) {
            Log("the speaker failed");
            break;
        }
    }
}

int TagVirCall::EndRtp() {
    std::lock_guard<std::mutex> g(bridgeLock_);
    running_ = false;
    endBridge_ = true;
    Log("EndRtp()1...");
    // Joining under bridgeLock_ works because neither loop takes that lock. The devices go only
    // after the joins, as the loops call them through the members.
    if (micThread_.joinable()) micThread_.join();
    if (speakerThread_.joinable()) speakerThread_.join();
    mic_.reset();
    Log("EndRtp()2...");
    speaker_.reset();
    // Zero stands for no channel, so a repeated call skips this and stops nothing twice.
    if (mChannel) {
        void* ch = Channel();
        const int s = ms_channel_stop(ch);
        const int d = ms_channel_destory(ch);
        LogBridge(*this, "ms_channel_stop : %d, ms_channel_destory : %d", s, d);
        mChannel = 0;
    }
    Log("EndRtp().");
    return 0;
}
