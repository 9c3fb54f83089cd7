#include "LineCall.h"

#include "ProgramLog.h"
#include "SpeechCmds.h"

#include <cstdio>
#include <ctime>

void TagLineCall::Log(const std::string& text) {
    std::string line = "lcnt=" + std::to_string(lineNo_) + ", " + text;
    LogCallMsg(line.c_str());
}

void TagLineCall::LogAlways(const std::string& text) {
    std::string line = "lcnt=" + std::to_string(lineNo_) + ", " + text;
    LogMsgAlways(line.c_str());
}

// No sound-card player exists in this build: every file counts as one that cannot be played.
int TagLineCall::PcPlay(const std::string&, int, int, int) { return -2; }

int TagLineCall::Play(const std::string& file, int stopOnKey, int) {
    StopPlay();
    return PcPlay(file, 0, 1, stopOnKey);
}

int TagLineCall::StartLoopPlay(const std::string&, int) { return -2; }

int TagLineCall::ReLoopPlay() {
    if (loopPlaying) return -1;
    if (loopFile.empty()) return -2;
    return -3;
}

void TagLineCall::StopPlay() {
    if (loopPlaying) {
        loopPlaying = false;
    }
}

int TagLineCall::KeysLen() { return 0; }

int TagLineCall::TxtSpeak(const std::string& text, int isFile, int xml, int soundCard) {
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
    volume[type == 1 ? 1 : type == 2 ? 2 : 0] = value;
}

int TagLineCall::CheckDial() {
    SetCallState(1);
    return 1;
}

int TagLineCall::GetHookState() { return lineType_ == 0 || CallState() == 1 ? 1 : 0; }

int TagLineCall::PollState() {
    const int state = CallState();
    const long long now = static_cast<long long>(std::time(nullptr));
    if (state != prevState) {
        if (state == 1) talkStartTime = now;
        prevState = state;
    } else if (state == 1 && maxTalkTime > 0 && now - talkStartTime > maxTalkTime) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "Hangup On MaxTalkTime(%d).", maxTalkTime);
        Log(msg);
        Hangup();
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
    std::array<int, 10> rec{};
    rec[0] = id;
    for (size_t i = 0; i < values.size(); ++i) rec[i + 1] = values[i];
    tones[id] = rec;
    return 0;
}
