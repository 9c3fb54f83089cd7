/*
 * Supplies the behaviour a line has when no device replaces it. Files are played through a single
 * sound-card player that OpenPlayer() fills and StopPlay() drops, so a new play takes the place of
 * the one before. Call operations such as OutCall() and WaitRing() succeed at once by setting the
 * call state. Loop play and the talk-time limit have no timer: they advance only when KeysLen()
 * and PollState() are called, so waiting loops must keep calling them.
 */
#include "LineCall.h"

#include "Clock.h"
#include "FileName.h"
#include "ProgramLog.h"
#include "SpeechCmds.h"
#include "WavePlay.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

void TagLineCall::Log(const std::string& text) {
    std::string line = "lcnt=" + std::to_string(lineNo_) + ", " + text;
    LogCallMsg(line.c_str());
}

void TagLineCall::LogAlways(const std::string& text) {
    std::string line = "lcnt=" + std::to_string(lineNo_) + ", " + text;
    LogMsgAlways(line.c_str());
}

TagLineCall::~TagLineCall() = default;

int TagLineCall::OpenPlayer(const std::string& file, int offset, bool loop) {
    const std::string path = plat::ResolvePath(file);
    // An existing player is reopened rather than rebuilt. Failure on either path ends in the reset
    // below, so player_ is never left holding a file that did not open.
    if (player_) {
        if (player_->Open(path, volume[1], 0, offset, loop) >= 0) return 0;
    } else {
        player_ = std::make_unique<TagWavePlay>(path, volume[1], -1, 0, offset, loop);
        if (player_->status >= 0) return 0;
    }
    player_.reset();
    return -1;
}

int TagLineCall::PcPlay(const std::string& file, int loop, int wait, int stopOnKey) {
    if (OpenPlayer(file, 0, loop != 0) < 0) return -2;
    // A looping or unwaited play returns with the player still running; StopPlay() or the next
    // open ends it.
    if (loop || !wait) return 0;
    // player_ is tested on each pass because KeysLen() can restart a loop play, and a failed open
    // there drops the player.
    while (!IsStopped() && player_ && !player_->IsEnd()) {
        if (stopOnKey && KeysLen() > 0 && player_) {
            player_->Stop();
            plat::SleepMs(200);
        }
        // Lets the maximum talk time end the call during a long voice.
        PollState();
        plat::SleepMs(30);
    }
    return 0;
}

int TagLineCall::IsPcPlayEnd() { return !player_ || player_->IsEnd() ? 1 : 0; }

int TagLineCall::Play(const std::string& file, int stopOnKey, int) {
    // Also notes the position of a running loop play, so ReLoopPlay() can take it up after this
    // voice.
    StopPlay();
    return PcPlay(file, 0, 1, stopOnKey);
}

// A voice held in memory plays from a file of this line's own in the temporary folder.
int TagLineCall::PlayMem(const char* data, int, int len, int, int stopOnKey) {
    if (!data || len <= 0) return -1;
    const std::filesystem::path tmp = std::filesystem::temp_directory_path() /
        ("hbvoc_" + std::to_string(getpid()) + "_" + std::to_string(LineNo()) + ".wav");
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        Log("PlayMem: cannot write " + tmp.string());
        return -1;
    }
    const bool ok = std::fwrite(data, 1, static_cast<size_t>(len), f) == static_cast<size_t>(len);
    std::fclose(f);
    // Play() here waits for the end of the voice, so the file can be removed right after it. A
    // short write skips the play but still removes the file.
    const int r = ok ? Play(tmp.string(), stopOnKey, 0) : -1;
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    return r;
}

int TagLineCall::StartLoopPlay(const std::string& file, int) {
    if (OpenPlayer(file, 0, false) < 0) return -2;
    loopFile = file;
    loopPlaying = true;
    loopStartMs = plat::NowMs();
    // A fresh start, including each restart from KeysLen(), counts its position from the beginning
    // of the file.
    loopResumeOffset = 0;
    return 0;
}

int TagLineCall::ReLoopPlay() {
    // Refused with -1 while the loop still runs, -2 when none was ever started and -3 when the
    // file does not open; otherwise the result is the byte offset resumed from.
    if (loopPlaying) return -1;
    if (loopFile.empty()) return -2;
    if (OpenPlayer(loopFile, loopResumeOffset, false) < 0) return -3;
    loopStartMs = plat::NowMs();
    loopPlaying = true;
    return loopResumeOffset;
}

// A stopped loop play resumes where it stopped: 8 bytes of A-law per millisecond played.
void TagLineCall::StopPlay() {
    if (loopPlaying) {
        // Added to the old offset because ReLoopPlay() restarts the clock: 2500 ms gives 20000,
        // and 1000 ms more after a resume gives 28000. With loopPlaying cleared, a second
        // StopPlay() adds nothing.
        loopResumeOffset += static_cast<int>((plat::NowMs() - loopStartMs) * 8);
        loopPlaying = false;
    }
    player_.reset();
}

// A loop play starts its file again whenever the flow looks at the keys after its end.
int TagLineCall::KeysLen() {
    // StartLoopPlay() sets loopPlaying again, so the loop goes on until StopPlay() clears it.
    if (loopPlaying && IsPcPlayEnd()) StartLoopPlay(loopFile, 0);
    return 0;
}

int TagLineCall::TxtSpeak(const std::string& text, int isFile, int xml, int soundCard) {
    // The base can speak only on the sound card; other requests get -1 and leave a running play
    // alone.
    if (!soundCard) return -1;
    StopPlay();
    return SpeakOnSoundCard(*this, text, isFile != 0, xml != 0);
}

int TagLineCall::OutCall(const std::string&, int, int) {
    SetCallState(1);
    return 0;
}

int TagLineCall::WaitRing(int) {
    SetCallState(1);
    return 0;
}

int TagLineCall::IsRings(int) {
    SetCallState(6);
    return 1;
}

int TagLineCall::IsRinging(std::string& caller, std::string& callee) {
    // IsRings() and the id getters are virtual, so a derived line's own versions answer here.
    // Without a ring, caller and callee keep what they held.
    int r = IsRings(2);
    if (r != 0) {
        GetCallerId(caller);
        GetCalleeId(callee);
    }
    return r;
}

int TagLineCall::SipGetPeerMsg(std::string& addr, std::string& msg, int) {
    addr.clear();
    msg.clear();
    return 0;
}

void TagLineCall::HangupForStop() {
    // Copies are taken first because a hangup that sets the state -1 empties these fields through
    // SetCallState().
    std::string caller = callerId, callee = calleeId, first = firstCalleeId;
    const int firstValue = firstCalleeValue;
    Hangup();
    callerId = std::move(caller);
    calleeId = std::move(callee);
    firstCalleeId = std::move(first);
    firstCalleeValue = firstValue;
}

void TagLineCall::SetCallState(int s) {
    // The ids are forgotten before the engine takes the new state; other states leave them as they
    // are.
    if (s == -1) {
        callerId.clear();
        calleeId.clear();
        firstCalleeId.clear();
        firstCalleeValue = 0;
    }
    TagHbCall::SetCallState(s);
}

int TagLineCall::GetCallerId(std::string& out) {
    out.clear();
    return 0;
}

int TagLineCall::GetCalleeId(std::string& out) {
    out.clear();
    return 0;
}

int TagLineCall::GetFirstCalleeId(std::string& out) {
    out.clear();
    return 0;
}

void TagLineCall::SetVolume(int value, int type) {
    // Types 1 and 2 have their own entries and any other type shares entry 0. Only type 1 belongs
    // to the sound card and reaches a player already open; a negative value is stored as given but
    // passed to the player as 0.
    volume[type == 1 ? 1 : type == 2 ? 2 : 0] = value;
    if (type == 1 && player_) player_->SetVolume(static_cast<unsigned>(value < 0 ? 0 : value));
}

int TagLineCall::CheckDial() {
    SetCallState(1);
    return 1;
}

// A line of type 0 always counts as off hook, others only in state 1.
int TagLineCall::GetHookState() { return lineType_ == 0 || CallState() == 1 ? 1 : 0; }

int TagLineCall::PollState() {
    const int state = CallState();
    const long long now = static_cast<long long>(std::time(nullptr));
    // The talk clock starts when a poll first sees state 1, not at the change itself, so polls
    // must come regularly.
    if (state != prevState) {
        if (state == 1) talkStartTime = now;
        // Whole seconds are compared and must exceed the limit: with 60, the call is hung up once
        // 61 have been counted.
        prevState = state;
    } else if (state == 1 && maxTalkTime > 0 && now - talkStartTime > maxTalkTime) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "Hangup On MaxTalkTime(%d).", maxTalkTime);
        Log(msg);
        Hangup();
        // Reads the state again so that the next poll does not take this hangup for a new change.
        prevState = CallState();
    }
    return CallState() == 1 ? 1 : 0;
}

int TagLineCall::DetachPeer() {
    pPeer = nullptr;
    return 0;
}

int TagLineCall::RecvFskMsg(int& len, std::string& text, int) {
    len = 0;
    text.clear();
    return 0;
}

int TagLineCall::RecConfRoom(int, int, const std::string&, int& recorder) {
    recorder = 0;
    return -1;
}

int TagLineCall::PlayConfRoom(int, int, const std::string&, int& player) {
    player = 0;
    return -1;
}

int TagLineCall::SetSigPara(int type, int value) {
    if (type == 1) sigPara1 = value;
    else if (type == 2) sigPara2 = value;
    else return -1;
    return 0;
}

int TagLineCall::SetSignalTone(int id, const std::array<int, 9>& values) {
    if (id < 250 || id > 256) return -1;
    // The record holds the id in front of the nine values, ten entries in all.
    std::array<int, 10> rec{};
    rec[0] = id;
    for (size_t i = 0; i < values.size(); ++i) rec[i + 1] = values[i];
    tones[id] = rec;
    return 0;
}
