// The call object of a SIP line: channel (line index + 1) of the SIP stack and, while a call has
// media, one RTP channel of the media engine on the line's own port. Everything is learnt on the
// line's own thread; a line waiting for a call, a prompt's end or keys sleeps until the stack
// announces a change of its channel or the engine the news of its media channel (what nobody
// announces is looked at as before); every wait ends when the line's stop flag is set. Another
// thread may only ask for a hang-up (RequestHangup), which the line acts on at its next poll.
#pragma once
#include "LineCall.h"
#include "LineSipOps.h"

#include <atomic>
#include <string>
#include <vector>

class SipLineIo;

// The peer's media as last used to start the RTP channel.
struct TagSdpType {
    std::string ip;
    int port = 0;
    int payload = -1;
    void Reset() { *this = TagSdpType{}; }
    // False when all three equal the stored ones; else stores them and returns true.
    bool Changed(const std::string& newIp, int newPort, int newPayload);
};

class TagSipCall : public TagSipLineOps {
public:
    TagSipCall(int index, int global, const std::string& localAddr, int rtpBasePort, TagHbCard* card,
               SipLineIo* io = nullptr);
    ~TagSipCall() override;
    int Index() const { return index_; }
    int RtpPort() const { return rtpPort_; }
    const std::string& LocalAddr() const { return localAddr_; }
    // Any thread: the line hangs up at its next poll.
    void RequestHangup();
    // The line's waits sleep on its channel: the stack's announcements of a change of it, a
    // stop (or a reload), a change of the call state and a hang-up request wake them.
    uint64_t WakeMark() const override;
    void Wake() override;

    // ---- incoming calls ----
    int WaitRing(int rings) override;
    int IsRings(int rings) override;
    int IsRinging(std::string& caller, std::string& callee) override;
    int SetCharge(int) override;
    int Answer(int) override;
    // ---- outgoing calls ----
    int Dial(const std::string& dest) override;
    int CheckDial() override;
    int OutCall(const std::string& dest, int, int) override;
    // ---- supervision and hang-up ----
    int PollState() override;
    void Hangup() override;
    void SetTakesCalls(bool on) override;
    int GetHookState() override { return CallState() == 1 ? 1 : 0; }
    bool IsMediaOk() override { return mediaUp_; }
    int GetChState() override { return chState_; }
    int GetCallType() override { return callType_; }
    // ---- keys ----
    void ClearKeys() override;
    int KeysLen() override;
    int SetKeys(const std::string& digits) override;
    int GetKeys(std::string& out, int maxLen, int maxSeconds, int term) override;
    // ---- play and record ----
    int Play(const std::string& file, int stopOnKey, int soundCard) override;
    int StartLoopPlay(const std::string& file, int soundCard) override;
    int ReLoopPlay() override;
    void StopPlay() override;
    int Record(const std::string& file, int seconds, int stopOnKey) override;
    int StartRecord(const std::string& file, int seconds) override;
    int SetPlayOption(int v) override {
        playOption_ = v;
        return 0;
    }
    // ---- identities and settings ----
    void SetCallerId(const std::string& id) override;
    void SetFirstCalleeId(const std::string& id, int value) override;
    int GetCallerId(std::string& out) override;
    int GetCalleeId(std::string& out) override;
    int GetFirstCalleeId(std::string& out) override;
    int SipSetRtpAddr(const std::string& addr, int port, const std::string& payload) override;
    // The peer's address and last raw SIP message on the line's channel: the message's bytes.
    int SipGetPeerMsg(std::string& addr, std::string& msg, int size) override;
    // RTP packets received and sent on the line's media channel (both 0 and -1 without one).
    int SipGetRtpCount(int& received, int& sent) override;
    int SetSigParaText(int, const std::string& text) override;
    int ImSend(const std::string& dest, const std::string& type, const std::string& body, int length) override;
    // ---- links: other lines joined into this line's media session (SipLinks.cpp) ----
    int LinkTo(int line, int) override { return AddTo(line, 0); }
    int ListenTo(int line, int) override { return AddTo(line, 1); }
    int UnlinkTo(int line, int) override;
    int UnlinkAll() override;
    int GetLinkList(std::vector<int>& lines, std::vector<int>& listen, std::vector<int>& values) override;
    int GetChannel() override { return channelShared_.load(); }
    // ---- media of named conference rooms (SipConfMedia.cpp) ----
    int CreateConfRoom(int& isSipConf, int& session) override;
    int JoinConfRoom(int session, int isSipConf, int listen) override;
    int ExitConfRoom(int session, int isSipConf) override;
    int CloseConfRoom(int session, int isSipConf) override;
    int RecConfRoom(int session, int isSipConf, const std::string& file, int& recorder) override;
    int StopRecConfRoom(int session, int isSipConf, int recorder) override;
    int SipRecCh(int channel, const std::string& file, int& recorder) override;
    int StopSipRecCh(int recorder) override;
    int PlayConfRoom(int session, int isSipConf, const std::string& file, int& player) override;
    int IsPlayConfRoomEnd(int session, int isSipConf, int player) override;
    int StopPlayConfRoom(int session, int isSipConf, int player) override;
    // Received raw signalling data: -2 above 300 bytes.
    int SetRecvSigData(const char* data, int len);

protected:
    // The line's waits sleep on its channel.
    void SleepUntilWake(uint64_t mark, int ms) const override;

private:
    // One line of the link list.
    struct ConfMember {
        int line;
        int listen;
        int value;
    };
    int AddTo(int line, int listen);
    bool FindMember(int line) const;
    // Until the line's media is up (true), or its call or the caller's ends, 18 s pass or this
    // line is stopped (false). caller, when given, has its state refreshed first.
    bool WaitMediaOk(TagLineCall& line, TagSipCall* caller);
    // Ends the session: own channel out, session destroyed, link list emptied.
    void CloseSession();
    void SetMediaChannel(void* ch);
    // The engine announces the end of a player on the line's media channel and the keypad
    // digits queued for it to the line's waits: set once the channel started, ended before it
    // stops.
    void HookMedia();
    void UnhookMedia();
    // How long a wait inside a prompt or key collection sleeps at most: pollMs while something
    // it watches is announced by nobody (no announcing media channel, a player or links in a
    // session, a recorder's limit), else a slow safety look, cut at the end of the talk time.
    int LookMs(int pollMs) const;
    int UpdateState();
    int ProcOfferAnswer();
    int StartNewChannel();
    // Creates and starts the media channel to ip:port (0.0.0.0: no peer yet) and makes it the
    // line's: 0; -1 when it cannot be created or started (logged).
    int OpenChannel(int payload, const std::string& ip, int port, int te);
    void EndChannel();
    int EndCall();
    void SendBye();
    int RejectCall(int code);
    int SendProvisional(int code);
    void StopOutCall();
    // Until the channel reads wanted (true), or the call is over, seconds pass or the line is
    // stopped (false).
    bool WaitState(int wanted, int seconds);
    // The channel's call has ended (or is gone) by state st.
    bool CallOver(int st) const;
    // The call ended (cancelled, refused, failed) before it was answered: the line lets it go.
    void Dropped();
    bool WaitUnblocked();
    void SetConnected();
    void TakeAddresses();
    void ReadKeys();
    int PlayOnSoundCard(const std::string& file);
    int StartPlayFile(const std::string& file);
    int CheckPlayEnd();
    void DropRecorder();
    // A call whose media cannot be served (no common codec, peer address too long: 488) or
    // cannot be started (503) is refused with that code instead of answered.
    void Refuse();
    // The media channel could not be created or started: -1, and the call is to be refused.
    int MediaFailed();
    void Sleep(int ms);
    void LogF(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    SipLineIo& io_;
    int index_;
    std::string localAddr_;
    int rtpPort_;
    int offerPayload_ = -1;
    TagSdpType peer_;
    void* media_ = nullptr;
    void* session_ = nullptr;
    std::vector<ConfMember> links_;
    std::atomic<int> channelShared_{0};   // mChannel for other lines' threads
    void* player_ = nullptr;
    void* recorder_ = nullptr;
    int recLimit_ = 0;
    bool sdpProvided_ = false;
    int lastOa_ = -1;
    bool outgoing_ = false;
    // Read by other lines that link this one.
    std::atomic<int> callType_{-1};
    std::atomic<int> chState_{-1};
    bool cancelHandled_ = false;
    int playOption_ = 0;
    std::atomic<bool> mediaUp_{false};
    bool notAlerted_ = false;
    int refuseCode_ = 0;   // the answer a call not yet answered gets instead of 200 (0: none)
    // The peer takes no audio for now (its stream disabled or inactive, or no address yet):
    // nothing is sent.
    bool held_ = false;
    std::atomic<bool> hangupRequest_{false};
    bool mediaHooked_ = false;   // the engine announces the media channel's news (HookMedia)
};
