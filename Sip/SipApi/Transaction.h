// One SIP exchange between a transaction user and its peer: the request, the last message sent
// (resent on retransmission) and three polled timers (RFC 3261 §17). A transaction user owns
// three of them and reuses them for every exchange; all their work runs under the owner's lock.
// The transaction decides nothing about the call: it reports responses, foreign requests and
// time-outs to its user (ISipTransactionUser) and sends what the user gives it.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "NetAddr.h"
#include "SipMsg.h"
#include "SipTimer.h"

class ISipTransactionUser;

class TagTransaction {
public:
    enum State : int { kIdle = 0, kCalling = 1, kTrying = 2, kProceeding = 3, kFinal = 4, kDone = 6 };
    // isInvite values: not an INVITE, an INVITE, an INVITE within a dialog (server side).
    enum Invite : int { kNotInvite = 0, kInvite = 1, kReinvite = 2 };

    explicit TagTransaction(ISipTransactionUser& user, bool temporary = false)
        : user_(user), temporary_(temporary) {}

    // ---- client side ----
    // Sends an INVITE and repeats it until an answer comes (RFC 3261 §17.1.1.2, Timers A, B).
    void Make(const TagSipMsg& request, const TagRawMsg& send);
    // Sends a non-INVITE request (parsed into the request copy) and repeats it until its final
    // answer (RFC 3261 §17.1.2.2, Timers E, F).
    void StartRequest(const TagRawMsg& send);
    // A response whose Via branch names this transaction: the transaction takes its part and
    // hands it to the user (OnTxResponse).
    void OnResponse(const TagNetAddr& source, const TagSipMsg& response);

    // ---- server side ----
    // Records a received request; the user answers it with SendResponse. An INVITE starts
    // proceeding, anything else trying (RFC 3261 §17.2.1, §17.2.2).
    void MakeServer(const TagSipMsg& request, bool reinvite = false);
    // The request as recorded, on the server side; the user writes its answers from it (the
    // answer builder gives it our To tag, which every later answer then carries).
    TagSipMsg* RequestToAnswer() { return isClient_ ? nullptr : request_.get(); }
    // Sends the answer the user wrote and keeps it for repeats; -1 after a final answer or on
    // the client side. A final answer to an INVITE is repeated until its ACK (RFC 3261
    // §17.2.1 Timer G; a 2xx, §13.3.1.4); one to another request ends the exchange.
    int SendResponse(int code, const TagRawMsg& send);
    // A request matching the transaction's branch: the ACK of its final answer, a repeat of its
    // request (answered with the last answer again), or anything else for the user
    // (OnTxRequest: a CANCEL).
    void OnRequest(const TagSipMsg& request);
    // The 200 of a server INVITE transaction is still repeated because no ACK came.
    bool AwaitsAck() const { return okSent_ && st_ == kFinal; }
    // Stops repeating that 200 (the call is being ended by our side).
    void StopAwaitingAck();

    // One step of the timers; current: the exchange belongs to its user's current call (a
    // transaction of an earlier call on the same user neither repeats nor times out). 1 while
    // live, 0 when idle.
    int Tick(bool current = true);

    // Temporary transactions (instant messages), free-standing in their pool.
    // A received request: 1 new, -1 its answer is still pending, 0 a repeat or an ACK. It is
    // answered with SendResponse.
    int RecvRequest(const TagSipMsg& request);
    // Sends a request; the answer code and body (cut to bodyCap) are written as answers arrive
    // and must stay valid until the transaction ends. 1 sent, -1 not idle.
    int StartTempRequest(const TagSipMsg& request, const TagRawMsg& send, int* answerCode,
                         char* answerBody, int bodyCap);
    // 1 final answer taken, -1 a repeat after the end, 0 otherwise.
    int RecvTempResponse(const TagSipMsg& response);
    // Where a temporary client transaction's time-out answer (408) goes; unset: to
    // RecvTempResponse of the transaction itself.
    void SetTimeoutPath(std::function<void(TagTransaction&, const TagSipMsg&)> path) {
        timeoutPath_ = std::move(path);
    }
    bool IsTemporary() const { return temporary_; }

    int State() const { return st_; }
    bool IsClient() const { return isClient_ != 0; }
    // kNotInvite, kInvite or kReinvite.
    int IsInvite() const { return isInvite_; }
    const std::string& Branch() const { return branch_; }
    const std::string& CallId() const { return callid_; }
    const TagSipMsg* Request() const { return request_.get(); }
    const TagRawMsg& LastSent() const { return lastSent_; }
    // Lets go of the copies of the last request and of the last message sent: a transaction
    // user that returns to idle keeps nothing of its call (the next Make records anew).
    void Forget();

private:
    void Record(const TagSipMsg& request);
    void SendLast();
    void ArmRetransmit();
    // The exchange is over: timers off, state done.
    void Finish();

    void TempTimeout();

    ISipTransactionUser& user_;
    const bool temporary_;
    int* answerCode_ = nullptr;
    char* answerBody_ = nullptr;
    int answerBodyCap_ = 0;
    std::function<void(TagTransaction&, const TagSipMsg&)> timeoutPath_;
    std::unique_ptr<TagSipMsg> request_;
    TagRawMsg lastSent_;
    int isClient_ = 0;
    int isInvite_ = 0;
    int st_ = kIdle;
    int factor_ = 1;
    bool okSent_ = false;   // the last message sent is a 2xx to the INVITE
    TagTimer retrans_;
    TagTimer timeout_;
    TagTimer end_;
    int lastSeen_ = kIdle;
    std::string callid_;
    std::string branch_;
    std::string cseq_;
};
