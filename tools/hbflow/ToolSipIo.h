// What hbflow's SIP line asks of the SIP stack and the media engine. The stack is not started:
// the line's channel reads as an idle channel of a running stack, and nothing goes out (a call
// placed fails as the stack refuses it). The media engine is the real one, started on first use.
//
// With a call (hangupAfterMs >= 0) the channel holds an incoming call that is talking from the
// start, with audio to a local port that takes it and sends none; the caller hangs up (BYE) that
// long after StartHangupClock, unless the line ends the call first (its BYE is taken at once).
#pragma once
#include "SipLineIo.h"

#include <atomic>
#include <cstdint>
#include <string>

class ToolSipIo : public SipLineIo {
public:
    ToolSipIo(int sipChannel, int64_t hangupAfterMs);
    ~ToolSipIo() override;
    ToolSipIo(const ToolSipIo&) = delete;
    ToolSipIo& operator=(const ToolSipIo&) = delete;

    // The RTP base port that gives line index a free port pair on 127.0.0.1 (0: none found).
    int RtpBaseFor(int index) const { return rtpPort_ > 0 ? rtpPort_ - 2 * index : 0; }
    // The call is on: talking, or hung up by the caller and not yet ended by the line.
    bool CallOn() const;
    // The caller's hang-up comes hangupAfterMs from now (the flow starts).
    void StartHangupClock();
    // Any thread: once the caller's hang-up is due, wakes the line's waits (once), as the
    // stack announces a BYE.
    void AnnounceHangup();

    // ---- SIP stack: the line's channel ----
    int CallType(int ch) override;
    int ChannelState(int ch) override;
    int OaState(int ch, int& newFlag) override;
    void ClearOaNewFlag(int ch) override;
    int PeerMedia(int ch, int& payload, std::string& ip, int& port, int& telephoneEvent) override;
    int PeerMsg(int ch, std::string& addr, std::string& msg, int size) override;
    int Bye(int ch) override;
    int End(int ch) override;
    int SetDialExText(int ch, const std::string& text) override;

    // ---- media engine: started on first use ----
    int ChannelCreate(void*& ch) override;
    int PlayCreate(void*& player, const std::string& file) override;
    int RecCreate(void*& rec, const std::string& file) override;
    int SessionCreate(void*& session) override;

private:
    enum class Call { kNone, kTalking, kByeSent, kEnded };
    bool Mine(int ch) const { return ch == ch_; }
    bool HangupDue() const;
    void StartMedia();

    int ch_;
    int64_t hangupAfter_;
    std::atomic<int64_t> hangupAt_{INT64_MAX};   // never, until the clock starts
    std::atomic<Call> call_;
    std::atomic<bool> announced_{false};
    bool mediaNews_;
    bool mediaStarted_ = false;
    int sinkFd_ = -1;   // the caller's RTP port: takes the line's audio
    int sinkPort_ = 0;
    int rtpPort_ = 0;
};
