// A transaction user: one call channel (or, later, one client account) of the driver. It holds
// the dialog of the current call, its three transactions, its offer/answer state and its route
// set. The application polls call type and state; everything else runs under the TU's lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "AccountHost.h"
#include "DigestClient.h"
#include "InfoDtmf.h"
#include "MsgBuilders.h"
#include "PolledByte.h"
#include "SdpOa.h"
#include "SipMsg.h"
#include "SipTimer.h"
#include "Transaction.h"
#include "TransactionUser.h"
#include "TuHost.h"

class TagAccount;

enum CallType : uint8_t { kTypeIdle = 0, kTypeOut = 1, kTypeIn = 2, kTypeAccount = 3 };
enum CallState : uint8_t {
    kStIdle = 0, kStInvite = 1, kStRinging = 2, kStCancelled = 3, kStConnected = 4,
    kStRejected = 5, kStPeerBye = 6, kStByeSent = 7, kStFailed = 8
};

// An answer code outside the range a function sends (101–199 provisional, 300–699 reject).
constexpr int kBadAnswerCode = -2;

class TagBaseTU : public ISipTransactionUser, private ISipAccountHost {
public:
    // How long a new incoming call may wait for the application to answer it in any way before
    // the channel refuses it itself (480) and frees itself.
    static constexpr uint32_t kTakeLimitMs = 10000;

    // isChannel: a call channel (false: a client account).
    TagBaseTU(ISipTuHost& host, int index, bool isChannel = true);
    ~TagBaseTU() override;
    TagBaseTU(const TagBaseTU&) = delete;
    TagBaseTU& operator=(const TagBaseTU&) = delete;

    std::recursive_mutex& Lock() { return lock_; }
    int Index() const override { return index_; }

    // ---- application side (each takes the lock) ----
    int CallOut(const std::string& caller, const std::string& callee, const std::string& sdp);
    // A call with the identity, server and credentials of account (an account slot); caller
    // empty: the account's address of record. -1 when the account is not configured.
    int CallOutByAccount(TagBaseTU& account, const std::string& callee, const std::string& sdp,
                         const std::string& caller);
    // The account part of an account slot (null on a channel).
    TagAccount* Account() { return account_.get(); }
    int Provisional(int code);
    int Reject(int code);
    int Accept();
    int Bye();
    int Cancel();
    int End();
    // The header lines of the channel's later INVITEs (NormaliseHeaderLines): 0, or -2 refused
    // (logged; the lines kept before stay).
    int SetDialExtra(const std::string& text);
    void SetOutRoute(const std::string& sour, const std::string& dest);
    // peerAddr (addrCap bytes): "ip:port" of the peer; buf: the last message received.
    int GetPeerMsg(char* peerAddr, int addrCap, char* buf, int size);
    void GetFromText(char* buf, int* len);
    void GetToText(char* buf, int* len);
    int TakeDigits(char* out, int cap);
    void SetLocalSdp(const std::string& sdp);
    int GetPeerSdp(char* out, int cap);
    std::string PeerSdp();
    // The audio of the peer's SDP, as read once for its message.
    TagPeerMedia PeerMedia();
    uint8_t OaState(uint32_t* newFlag);
    void ClearOaNewFlag();

    uint8_t Type() const { return type_.load(); }
    // The key of the TCP connection the current call's peer is reached over; empty when idle or
    // not over TCP. Takes the lock.
    std::string TcpConnectionKey();
    uint8_t CallStateByte() const { return state_.load(); }
    int AnswerCode() const { return ansCode_.load(); }

    // ---- dispatcher side ----
    // Identity fields read under the driver's table lock (guarded by their own small lock).
    std::string CallIdCopy() const;
    bool CallIdMatches(const std::string& received) const;
    // Repeat filter: 1 when the message repeats the last one within siptime::kRepeatWindow.
    int IsStorm(const TagSipMsg& msg);
    // Claims an idle channel for a new INVITE (driver's table lock held): false when busy.
    bool Claim(const TagSipMsg& invite);
    // Whether the dispatcher may offer this channel new calls (it may until told otherwise).
    // The choice belongs to the channel number, whichever user serves it.
    void SetTakesCalls(bool on) { host_.SetChannelTakesCalls(index_, on); }
    bool TakesCalls() const { return host_.ChannelTakesCalls(index_); }
    // A user taking over a channel number from one whose call ended: the channel's own
    // settings (local address, transport, extra dial lines) go with the number. Only for an
    // idle user that serves no number (the driver's table lock held, from's lock held).
    void TakeChannelSettings(const TagBaseTU& from);
    // A request of this user's call, or (claimed) the new INVITE it was just claimed for.
    // Takes the lock; the user answers it itself.
    void ReceiveRequest(TagSipMsg& request, const TagRawMsg& raw, bool claimed);
    // A response; false when none of this user's transactions sent its request.
    bool ReceiveResponse(const TagSipMsg& response, const TagRawMsg& raw);

    // ---- what its transactions need (lock held) ----
    int Transmit(TagRawMsg& msg) override { return host_.Send(msg); }
    TagStackInfo StackInfo() const override { return host_.StackInfo(); }

    // Looks at the user's timers; whether it is still busy (not idle) afterwards.
    bool Tick();
    // Whether copies of a call's messages are held (the dialog request, a transaction's request
    // or the buffer of its last message sent, the peer SDP as read); none once the user is idle
    // again.
    bool HoldsCallCopies();

    // ---- a MESSAGE sent by account on this channel (ImByAccount.cpp) ----
    // Sends it on the client transaction to the account's server: 0, -1 the channel is busy.
    int SendImByAccount(const TagAccountData& acc, const TagDigestCredentials& cred,
                        const std::string& from, const std::string& to,
                        const std::string& contentType, const char* body, int length);
    // Waits (100 ms polls, at most limitMs) while the transaction runs, then frees the channel;
    // the last answer code (0 when none came).
    int WaitImResult(uint32_t limitMs);
    bool SendsIm() const { return imByAccount_; }

private:
    // ---- what its account needs (account slots; lock held) ----
    void BecomeAccount() override { type_ = kTypeAccount; }
    void SendAccountRequest(const std::string& callId, const TagRawMsg& request) override;
    // ---- transaction events (TransactionUser.h; lock held) ----
    bool OnTxResponse(TagTransaction& tx, const TagNetAddr& source, const TagSipMsg& resp,
                      TagTxAnswer what) override;
    void OnTxRequest(TagTransaction& tx, const TagSipMsg& request) override;
    void OnTxTimeout(TagTransaction& tx) override;
    void OnTxTransportError(TagTransaction& tx, int result) override;
    void OnTxTerminated(TagTransaction& tx) override;

    // ---- answers ----
    // Writes the answer to the transaction's request (with the SDP due, to the dialog's peer)
    // and sends it on the transaction: its result, -1 when the transaction takes no answer.
    int Answer(TagTransaction& tx, int code, const std::string& reason);
    // The peer's INVITE (or re-INVITE) answered on the peer transaction; -1 when that holds no
    // server INVITE.
    int AnswerInvite(int code, const std::string& reason);
    // An answer outside any transaction, sent to `to`.
    int AnswerDirect(TagSipMsg& request, int code, const std::string& reason, const TagNetAddr& to);
    // A request in the call's dialog that this user answers 200 at once (RFC 3261 §12.2.2): on
    // the peer transaction, or on the third while the peer's INVITE waits for its answer.
    void AnswerPlainRequest(const TagSipMsg& request);
    // A CANCEL of the peer's INVITE (RFC 3261 §9.2): 200 for the CANCEL on the third
    // transaction and, while the INVITE waits for its final answer, 487 for the INVITE.
    void OnPeerCancel(TagTransaction& invite, const TagSipMsg& cancel);
    void SetDialogToTag(const std::string& tag);
    // The tag a server transaction gave its answer's To.
    void SetOwnTag(const std::string& tag);
    void OnAnyResponse(const TagNetAddr& source, const TagSipMsg& resp);
    // A 1xx to our INVITE: false when it is a reliable one already taken (RFC 3262 §4).
    bool OnProvisional(const TagSipMsg& resp);
    void OnAccepted(const TagSipMsg& resp);
    void OnRejected();
    void OnCancelled();
    void OnPeerRequest(const TagSipMsg& req);
    void OnNonInviteFinal(const TagSipMsg& resp);
    void OnFail();
    // No ACK came for our 2xx to an INVITE within the time-out.
    void OnAckTimeout();
    // A 401/407 to our request: true when it was sent again with credentials.
    bool OnAuthenticate(const TagSipMsg& resp);
    int SendAck(const TagSipMsg& resp);
    int SendPrack(const TagSipMsg& resp);
    // CallOut and CallOutByAccount: dest and route set by the account when given.
    int StartCall(const std::string& caller, const std::string& callee, const std::string& sdp,
                  TagAccount* account);
    TagTransaction* ChooseTransaction(const TagSipMsg& msg);
    void OnInvite(const TagSipMsg& invite, const TagNetAddr& source, bool candidate);
    // The peer's INVITE is still waiting for its final answer.
    bool PeerInviteOpen() const {
        return peer_.IsInvite() && !peer_.IsClient() && peer_.State() == TagTransaction::kProceeding;
    }
    void SetCallId(const std::string& id);
    // A BYE from the dialog request on the client transaction.
    void SendBye();
    // The BYE the application asked for while our 2xx waited for its ACK.
    void SendWaitingBye();
    // A 2xx to our INVITE from a fork other than the one the call's dialog is with.
    bool IsOtherFork(const TagSipMsg& resp) const;
    void EndOtherFork(const TagNetAddr& source, const TagSipMsg& resp);
    // Ends the call: final answer if none went out, end phase armed, call values cleared.
    void EndCall();
    // ---- call guards (CallGuards.cpp) ----
    // A request no transaction holds that must not open one: answered here (false), or true
    // when it goes on to the ordinary handling.
    bool AdmitRequest(TagSipMsg& request, const TagNetAddr& source);
    // The tag this side gave the call's dialog (empty before any answer with one).
    std::string OwnTag() const;
    // The peer's tag of the call's dialog.
    std::string PeerTag() const;
    // The request carries the call's dialog identity: Call-ID and both tags.
    bool InDialog(const TagSipMsg& request) const;
    // A new incoming call the application never answered in any way: refused with 480 once the
    // take limit has passed.
    void TickTakeLimit();
    // An incoming call that ended before the application answered it: the channel frees itself.
    void ReleaseUntaken(const char* why);
    // Drops the copies of the call's messages as the user returns to idle.
    void ReleaseCallCopies();

    ISipTuHost& host_;
    const int index_;
    const bool isChannel_;
    std::recursive_mutex lock_;
    TagTimer endTimer_;
    int endFlag_ = 0;
    TagInfoDtmf dtmf_;
    TagTransaction client_{*this};
    TagTransaction peer_{*this};
    TagTransaction third_{*this};
    std::unique_ptr<TagSipMsg> dialog_;
    TagDialogData dlg_;
    TagRawMsg lastRecv_;
    TagSdpOaProc oa_;
    std::string fromText_;
    std::string toText_;
    // A change of either is announced to the host (call channels only), as are a keypad digit
    // by INFO and a change of the offer/answer state by a received message (OaWatch).
    static void NoteChange(void* self);
    class OaWatch;
    std::atomic<uint32_t> notes_{0};   // announcements so far
    TagPolledByte type_{kTypeIdle, &TagBaseTU::NoteChange, this};
    TagPolledByte state_{kStIdle, &TagBaseTU::NoteChange, this};
    std::atomic<int> ansCode_{0};
    std::unique_ptr<TagAccount> account_;   // account slots only
    // A call by account: the account's credentials answer the peer's challenges.
    bool hasCredentials_ = false;
    TagDigestCredentials credentials_;
    TagDigestClient digest_;
    bool imByAccount_ = false;   // the dialog request is a MESSAGE sent by account
    TagTimer takeTimer_;       // runs from a new incoming INVITE until the application answers
    bool appAnswered_ = false; // the application answered the incoming call (any code)
    bool confirmed_ = false;   // the call was answered 2xx: its dialog takes BYE and re-INVITE
    bool byeAfterAck_ = false;     // the application hung up before the ACK of our 2xx came
    bool byeAfterOwnAck_ = false;  // a 2xx crossed our CANCEL: BYE once it is acknowledged

    // The mirror takes id; the driver's index of Call-IDs follows (the new one listed before
    // the mirror shows it, the old one dropped after).
    void MirrorCallId(const std::string& id);
    mutable std::mutex idLock_;   // callIdMirror_ and the repeat filter
    std::string callIdMirror_;
    std::string stormKey_;
    uint32_t stormTick_ = 0;
};

// Call-IDs match when their parts before "@" are equal (the whole text without "@").
bool CallIdEqual(const std::string& stored, const std::string& received);
// What two Call-IDs that CallIdEqual finds equal have in common: the part up to and with the
// first "@", or the whole Call-ID when it has none.
std::string CallIdKey(const std::string& id);
