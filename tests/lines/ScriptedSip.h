// A SIP stack and media engine for the SIP line tests: channel states, offer/answer and media
// set by the test (or by a hook run at every state read), calls recorded.
#pragma once
#include "SipCall.h"
#include "SipLineIo.h"

#include "Clock.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class ScriptedSip : public SipLineIo {
public:
    int type = 0, state = 0, oa = 0, oaNew = 0, ansCode = 0;
    std::string info, mediaDigits;
    int payload = 8, port = 4000, te = 101;
    std::string ip = "127.0.0.2";
    bool playEnd = false;
    int recBytes = 0;
    int recStartResult = 0;   // what starting a recorder gives
    int playStartResult = 0;  // what starting a player gives (-2: the target is gone)
    int channelCreateResult = 0, channelStartResult = 0;   // what creating / starting media gives
    int recordersDestroyed = 0;
    int reads = 0;
    // Run at every state read (the line's polls), with the number of reads so far.
    std::function<void(ScriptedSip&, int)> onRead;
    // Run after every sip_call_end.
    std::function<void(ScriptedSip&)> onEnd;

    std::vector<int> provisionals, rejects;
    int accepts = 0, byes = 0, ends = 0, cancels = 0, callOuts = 0;
    int channels = 0, channelsDestroyed = 0, players = 0, playersDestroyed = 0, recorders = 0, resets = 0;
    std::string lastPlayed, dialled, fromAddr;
    int byAccount = 0;
    bool takesCalls = false;
    std::vector<std::string> answers;
    std::vector<bool> sendingSwitches;

    // A new incoming INVITE with an offer.
    void Ring() { type = 2, state = 1, oa = 3, oaNew = 0; }

    // A waiting line polls this stack every 250 ms (or sooner when its wait is shorter), unless
    // realWaits lets it sleep until woken. With wakeOnlyMs set as well, every real wait lasts that
    // long whatever the line asks: only an announcement (or a stop) ends it sooner, so a test sees
    // whether the line was woken without bounding real time.
    bool realWaits = false;
    std::atomic<int> wakeOnlyMs{0};
    std::atomic<int> wakeOnlyWaits{0};   // such waits begun so far
    uint64_t ChangeMark(int ch) override { return realWaits ? SipLineIo::ChangeMark(ch) : 0; }
    void WaitChange(int ch, uint64_t mark, int ms) override {
        if (realWaits && wakeOnlyMs.load() > 0) {
            ++wakeOnlyWaits;
            SipLineIo::WaitChange(ch, mark, wakeOnlyMs.load());
        } else if (realWaits) {
            SipLineIo::WaitChange(ch, mark, ms);
        }
        else plat::SleepMs(std::min(ms, 250));
    }
    void Wake(int ch) override {
        if (realWaits) SipLineIo::Wake(ch);
    }

    // Run at every call type read (a line's look at its channel, idle or not).
    std::function<void(ScriptedSip&)> onTypeRead;
    int CallType(int) override {
        if (onTypeRead) onTypeRead(*this);
        return type;
    }
    int ChannelState(int) override {
        ++reads;
        if (onRead) onRead(*this, reads);
        return state;
    }
    int OaState(int, int& newFlag) override {
        newFlag = oaNew;
        return oa;
    }
    void ClearOaNewFlag(int) override { oaNew = 0; }
    int AnswerCode(int) override { return ansCode; }
    std::string PeerAddr(int) override { return "<sip:caller@127.0.0.2>"; }
    std::string MyAddr(int) override { return "<sip:line@127.0.0.1>"; }
    std::string peerMsg;   // the last raw message the peer sent
    int PeerMsg(int, std::string& addr, std::string& msg, int size) override {
        addr = "127.0.0.2:5060";
        msg = peerMsg.substr(0, size_t(size - 1));
        return int(msg.size());
    }
    std::string TakeInfoDigits(int) override { return std::exchange(info, {}); }
    std::string PeerSdp(int) override { return "offer"; }
    int PeerMedia(int, int& p, std::string& i, int& po, int& t) override {
        p = payload, i = ip, po = port, t = te;
        return 0;
    }
    std::string InitOffer(const std::string&, int, int) override { return "v=0 offer"; }
    int SdpAnswer(const std::string& localIp, int rtpPort, const std::string&, std::string& out) override {
        if (payload < 0) return -3;
        out = localIp + ":" + std::to_string(rtpPort);
        answers.push_back(out);
        return static_cast<int>(out.size());
    }
    int ProvideOffer(int, const std::string&) override { return 0; }
    int ProvideAnswer(int, const std::string&) override {
        oa = 4, oaNew = 1;
        return 0;
    }
    int CallOut(int, const std::string&, const std::string& dest, const std::string&) override {
        ++callOuts;
        dialled = dest;
        type = 1, state = 1, oa = 1;
        return 0;
    }
    int CallOutByAccount(int ch, int account, const std::string& dest, const std::string& sdp,
                         const std::string& from) override {
        byAccount = account;
        fromAddr = from;
        return CallOut(ch, "", dest, sdp);
    }
    int Provisional(int, int code) override {
        provisionals.push_back(code);
        if (payload < 0) return -3;
        state = 2;
        return 0;
    }
    int Accept(int) override {
        ++accepts;
        state = 4;
        return 0;
    }
    int Reject(int, int code) override {
        rejects.push_back(code);
        state = 5;
        return 0;
    }
    int Bye(int) override {
        ++byes;
        state = 7;
        return 0;
    }
    int Cancel(int) override {
        ++cancels;
        state = 3;
        return 0;
    }
    int End(int) override {
        ++ends;
        type = 0, state = 0, oa = 0, oaNew = 0;
        if (onEnd) onEnd(*this);
        return 0;
    }
    int SetDialExText(int, const std::string&) override { return 0; }
    int TakeCalls(int, bool on) override {
        takesCalls = on;
        return 0;
    }
    int ChannelCreate(void*& ch) override {
        if (channelCreateResult != 0) return channelCreateResult;
        ch = reinterpret_cast<void*>(static_cast<intptr_t>(++channels));
        return 0;
    }
    std::vector<std::string> startedTo, remotes;   // "ip:port" of each channel start and new peer
    int ChannelStart(void*, int, int, const std::string& i, int po, int) override {
        startedTo.push_back(i + ":" + std::to_string(po));
        return channelStartResult;
    }
    int ChannelSetRemote(void*, const std::string& i, int po) override {
        remotes.push_back(i + ":" + std::to_string(po));
        return 0;
    }
    int ChannelStop(void*) override { return 0; }
    int ChannelDestroy(void*) override {
        ++channelsDestroyed;
        return 0;
    }
    int ChannelFollowSipPeer(void*, int, std::string&) override { return 0; }
    int ChannelSetSending(void*, bool on) override {
        sendingSwitches.push_back(on);
        return 0;
    }
    // The SIP channel the media channel's news wake (0: none), as the line set it last.
    std::atomic<int> notifyCh{0};
    int ChannelNotify(void*, int wakeCh) override {
        notifyCh = wakeCh;
        return 0;
    }
    // What the engine does on a player's end or a digit: wakes whom the line asked it to.
    void MediaNews() {
        if (const int ch = notifyCh.load()) SipLineIo::Wake(ch);
    }
    int ChannelReset(void*) override {
        ++resets;
        return 0;
    }
    std::string TakeMediaDigits(void*) override { return std::exchange(mediaDigits, {}); }
    int DtmfDial(void*, const std::string&) override { return 0; }
    int rtpReceived = 0, rtpSent = 0;
    int RecvSendCount(void*, int& received, int& sent) override {
        received = rtpReceived, sent = rtpSent;
        return 0;
    }
    int PlayCreate(void*& p, const std::string& file) override {
        if (file.find("missing") != std::string::npos) return -1;
        lastPlayed = file;
        p = reinterpret_cast<void*>(static_cast<intptr_t>(100 + ++players));
        return 0;
    }
    int PlayStart(void*, int, void*) override { return playStartResult; }
    int PlayIsEnd(void*, int& end) override {
        end = playEnd ? 1 : 0;
        return 0;
    }
    int PlayStop(void*) override { return 0; }
    int PlayDestroy(void*) override {
        ++playersDestroyed;
        return 0;
    }
    // With makesFiles, a recorder makes its file as the media engine does: a 44-byte header,
    // replacing a file already there (nothing when the file cannot be made).
    bool makesFiles = false;
    int RecCreate(void*& r, const std::string& file) override {
        r = reinterpret_cast<void*>(static_cast<intptr_t>(200 + ++recorders));
        if (makesFiles) std::ofstream(file, std::ios::binary) << std::string(44, '\0');
        return 0;
    }
    int RecStart(void*, int, void*) override { return recStartResult; }
    int RecLength(void*, int& bytes) override {
        bytes = recBytes;
        return 0;
    }
    int RecStop(void*) override { return 0; }
    int RecDestroy(void*) override {
        ++recordersDestroyed;
        return 0;
    }
};

// A SIP line on a scripted stack (line 1, SIP channel 1).
struct ScriptedSipHolder {
    ScriptedSip sip;
};

class ScriptedSipLine : private ScriptedSipHolder, public TagSipCall {
public:
    ScriptedSipLine() : TagSipCall(0, 1, "127.0.0.1", 30000, nullptr, &sip) {}
    ScriptedSip& Sip() { return sip; }
    // The line's log lines, kept as well as written.
    void Log(const std::string& text) override {
        logged.push_back(text);
        TagSipCall::Log(text);
    }
    std::vector<std::string> logged;
};
