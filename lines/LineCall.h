// The call object of one line as the line layer sees it: the engine's TagHbCall (call state and
// stop flag) plus the line's identity (global number, name, type, card) and the operations the
// commands act through, each with its base behaviour. The SIP and virtual lines derive from it
// and replace what their device does. The play operations of the base play on the PC's sound
// card (TagWavePlay), which is what a virtual line uses.
#pragma once
#include "HbCall.h"
#include "LineSipTypes.h"
#include "WavePlay.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TagHbCard;
class TagLineCall;

class TagLineCall : public TagHbCall {
public:
    TagLineCall(int lineNo, int lineType, TagHbCard* card) : lineNo_(lineNo), lineType_(lineType), card_(card) {}
    ~TagLineCall() override;

    int Status() const override { return status; }
    int LineType() const override { return lineType_; }
    int LineNo() const { return lineNo_; }
    TagHbCard* Card() const { return card_; }
    const std::string& Name() const { return name_; }
    void SetName(const std::string& n) { name_ = n; }
    // "lcnt=<line>, <text>" to the program log (when logging is on) or always.
    void Log(const std::string& text) override;
    void LogAlways(const std::string& text);

    // ---- operations (base behaviour) ----
    virtual int ReLoopPlay();
    virtual void SetCallerId(const std::string& id) { presentCallerId = id; }
    virtual void SetSubAddr(const std::string& a, const std::string& b) { subAddr1 = a, subAddr2 = b; }
    virtual void SetFirstCalleeId(const std::string& id, int value) { firstCalleeId = id, firstCalleeValue = value; }
    virtual void OpenLine() { lineClosed = false; }
    virtual void CloseLine() { lineClosed = true; }
    virtual void ClearKeys() {}
    virtual int OutCall(const std::string& number, int, int);
    virtual int WaitRing(int rings);
    virtual int IsRings(int rings);
    virtual int SetCharge(int) { return 1; }
    virtual int Answer(int flag) { return flag; }
    virtual int IsRinging(std::string& caller, std::string& callee);
    virtual int SipGetPeerMsg(std::string& addr, std::string& msg, int size);
    virtual int SetPlayOption(int) { return 0; }
    virtual int Play(const std::string& file, int stopOnKey, int soundCard);
    // A voice held in memory: written to a file of the line's own in the temporary folder and
    // played from there as Play does (-1 when there is nothing to play or no file).
    virtual int PlayMem(const char* data, int, int len, int, int stopOnKey);
    virtual int StartLoopPlay(const std::string& file, int soundCard);
    virtual int PcPlay(const std::string& file, int loop, int wait, int stopOnKey);
    virtual int IsPcPlayEnd();
    virtual int Record(const std::string&, int, int) { return 0; }
    virtual int StartRecord(const std::string&, int) { return 0; }
    virtual int GetKeys(std::string&, int, int, int) { return 0; }
    virtual int SetKeyTime(int seconds) { return keyTime = seconds; }
    virtual int SetKeys(const std::string&) { return 0; }
    virtual int KeysLen();
    virtual void StopPlay();
    // Hangup() is the engine's (TagHbCall). A stop hangs a talking call up before the flow's
    // handlers run: the caller and callee ids stay for them, until the line's next flow starts
    // (a main flow's run starts with the state -1, which forgets them).
    void HangupForStop() override;
    void SetCallState(int s) override;
    // Whether new calls may be offered to the line: on while its flow runs and can answer them.
    virtual void SetTakesCalls(bool) {}
    virtual int ReservedA() { return 0; }
    virtual int ReservedB() { return 0; }
    virtual int GetCallerId(std::string& out);
    virtual int GetCalleeId(std::string& out);
    virtual int GetFirstCalleeId(std::string& out);
    virtual void SetFaxLocalId(const std::string&) {}
    virtual void GetFaxResource(int& a, int& b) { a = b = 0; }
    // No line of this system has a fax device: sending and receiving are not supported.
    virtual int SendFax(const std::string&) { return -1; }
    virtual int RecvFax(const std::string&) { return -1; }
    virtual void ReservedC() {}
    virtual int TxtSpeak(const std::string& text, int isFile, int xml, int soundCard);
    virtual int TxtSpeakToFile(const std::string&, const std::string&, int, int) { return 0; }
    virtual void SetNobkringAns(int flag) { nobkringAns = flag; }
    virtual int GetNobkringAns() { return nobkringAns; }
    virtual void SetVolume(int value, int type);
    virtual void SetBusyPara(int, int, int) {}
    virtual void SetRingbackPara(int, int, int) {}
    virtual void SetSignalFreqPara(int, int, int) {}
    virtual void EnableLineSpeaker(int) {}
    virtual int LinkTo(int, int) { return 0; }
    virtual int UnlinkTo(int, int) { return 0; }
    virtual int UnlinkAll() { return 0; }
    virtual int ListenTo(int, int) { return 0; }
    virtual void SetBreak(int flag) { breakOnKey = flag; }
    virtual int Dial(const std::string&) { return 0; }
    virtual int CheckDial();
    virtual int MakeRing(const std::string&) { return 0; }
    virtual int GetHookState();
    virtual int TransferTo(const std::string&) { return 0; }
    // Watches the talk: notes when it began and hangs up past the maximum talk time; 1 while
    // the line talks.
    virtual int PollState();
    virtual int AttachPeer(TagLineCall*) { return 0; }
    virtual int DetachPeer();
    // The line's media channel as another line's thread may read it.
    virtual int GetChannel() { return mChannel; }
    virtual int StartRtp() { return 0; }
    virtual int EndRtp() { return 0; }
    virtual int GetCallType() { return 0; }
    virtual int SendFskMsg(int, const std::string&, int) { return 0; }
    virtual int RecvFskMsg(int& len, std::string& text, int);
    virtual int SipGetDestAddr(const std::string&, std::string&) { return -1; }
    virtual int SipGetAccAddr(const std::string&, const std::string&, std::string&, int&) { return -1; }
    virtual int SipSetDialRoute(const std::string&, const std::string&) { return 0; }
    virtual int SipGetRtpCount(int&, int&) { return 0; }
    // Links, instant messages, file transfer, registrar callbacks and proxy mode: SIP lines
    // forward them to the libraries (LineSipOps.h); the base does nothing.
    virtual int GetLinkList(std::vector<int>&, std::vector<int>&, std::vector<int>&) { return 0; }
    virtual int ImSend(const std::string&, const std::string&, const std::string&, int) { return 0; }
    virtual int ImTest() { return 0; }
    virtual int ImRead(std::string&, std::string&, std::string&, std::string&) { return 0; }
    virtual int ImRecv(std::string&, int&) { return 0; }
    virtual int ImMsgGetField(int, const std::string&, const std::string&, std::string&) { return 0; }
    virtual int ImMakeAns(int, int, const std::string&, const std::string&, const std::string&,
                          const std::string&) { return 0; }
    virtual int ImMsgFree(int) { return 0; }
    virtual int ImMakeReq(const ImRequest&, std::string&) { return 0; }
    virtual int ImFileSend(const std::string&, std::string&, int&, std::string&, int&, std::string&) { return 0; }
    virtual int ImFileRecv(int, const std::string&, int, ImFileRecvOut&) { return 0; }
    virtual int ImFileCheck(int, int&, int&) { return 0; }
    virtual int ImFileEnd(int) { return 0; }
    virtual int ImFileProcAnswer(const std::string&) { return 0; }
    virtual int SipOnGetAccPwd(AccPwdFn) { return 0; }
    virtual int SipOnGetAccPwdIp(AccPwdIpFn) { return 0; }
    virtual int SipOnRegisterNotify(RegNotifyFn) { return 0; }
    virtual int SipProxyRecv(std::string&, std::string&, int&, std::string&) { return 0; }
    // A null param asks for the whole header lines.
    virtual int SipProxyGetField(int, const std::string&, const std::string*, std::string&) { return 0; }
    virtual int SipProxyAddField(int, const std::string&, const std::string&, int) { return 0; }
    virtual int SipProxyRemoveField(int, const std::string&) { return 0; }
    virtual int SipProxySend(int, const std::string&) { return 0; }
    virtual int SipProxySendEx(int, const std::string&, int) { return 0; }
    virtual int SipProxyDirAns(int, int, const std::string&) { return 0; }
    virtual int SipProxySendKeepAlives(const std::string&, const std::string&) { return 0; }
    virtual int CreateConfRoom(int&, int&) { return -1; }
    virtual int JoinConfRoom(int, int, int) { return -1; }
    virtual int ExitConfRoom(int, int) { return -1; }
    virtual int CloseConfRoom(int, int) { return -1; }
    virtual int RecConfRoom(int, int, const std::string&, int& recorder);
    virtual int StopRecConfRoom(int, int, int) { return -1; }
    virtual int SipRecCh(int, const std::string&, int&) { return -1; }
    virtual int StopSipRecCh(int) { return -1; }
    virtual int PlayConfRoom(int, int, const std::string&, int& player);
    virtual int IsPlayConfRoomEnd(int, int, int) { return -1; }
    virtual int StopPlayConfRoom(int, int, int) { return -1; }
    virtual int SipUnregisterSpecUser(const std::string&) { return 0; }
    virtual int SipSetRtpAddr(const std::string&, int, const std::string&) { return 0; }
    virtual int SetSigPara(int type, int value);
    virtual int SetSigParaText(int, const std::string&) { return 0; }
    virtual int SipGetAccStat(const std::string&) { return 0; }
    virtual bool IsMediaOk() { return true; }
    virtual int GetChState() { return 0; }

    // Signal tones: -1 for an id outside 250..256, else the record replaces the id's entry.
    int SetSignalTone(int id, const std::array<int, 9>& values);
    void ClearTones() { tones.clear(); }
    void ClearSigRawData() { rawRecvLen = rawSendLen = 0; }

    // ---- state the commands and the window read ----
    int status = 0;
    int blocked = 0;
    int prevState = -1;
    int maxTalkTime = 0;       // seconds; 0 no limit
    long long talkStartTime = 0;   // seconds since 1970
    int nobkringAns = 0;
    int volume[3] = {100, 100, 100};
    bool lineClosed = false;
    int breakOnKey = 1;
    std::string keys;
    int keyCount = 0;
    int keyTime = 0;
    int dialFailedTo = 0;
    bool loopPlaying = false;
    std::string loopFile;
    long long loopStartMs = 0;
    int loopResumeOffset = 0;
    std::string callerId, calleeId, presentCallerId, subAddr1, subAddr2;
    int acmBci1 = 0, acmBci2 = 0;
    int answerCode = 0;
    std::string firstCalleeId;
    int firstCalleeValue = 0;
    std::map<int, std::array<int, 10>> tones;
    int dialOn1 = 0, dialOn2 = 0;
    std::string sigRawData;
    int rawRecvLen = 0, rawSendLen = 0;
    int mChannel = 0;
    TagLineCall* pPeer = nullptr;
    int callType = 0, hangupCause = 0, recPos = 0, confClosed = 0;
    int sigPara1 = -1, sigPara2 = -1;

protected:
    // Opens the sound-card player on file (a voice name) at offset bytes into its audio, looping
    // or not: 0, or -1 (the player is then gone).
    int OpenPlayer(const std::string& file, int offset, bool loop);

private:
    std::unique_ptr<TagWavePlay> player_;
    int lineNo_;
    int lineType_;
    TagHbCard* card_;
    std::string name_;
};
