// One SIP exchange between a transaction user and its peer: the request, the last message sent
// (resent on retransmission) and three polled timers. A transaction user owns three of them and
// reuses them for every exchange; all their work runs under the owner's lock.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "NetAddr.h"
#include "SipMsg.h"
#include "SipTimer.h"

class TagBaseTU;

class TagTransaction {
public:
    enum State : int { kIdle = 0, kCalling = 1, kTrying = 2, kProceeding = 3, kFinal = 4, kDone = 6 };

    explicit TagTransaction(TagBaseTU& tu, bool temporary = false)
        : tu_(tu), temporary_(temporary) {}

    // How Make starts a transaction.
    enum Mode : int {
        kClientRecord = 0,      // client: the request is only recorded
        kClientInvite = 1,      // client: the INVITE of a call, sent and repeated
        kServerPlain = 0,       // server: an ordinary request, answered 200 at once
        kServerInvite = 1,      // server: a new INVITE, answered 100 and left to the application
        kServerReinvite = 2,    // server: a re-INVITE answered 200 at once
        kServerUnanswerable = 3, // server: a re-INVITE whose offer cannot be answered: 488
        kServerNotSdp = 4        // server: a re-INVITE whose body is no SDP text: 400
    };

    // Starts the transaction with request; send (when given) is the first message to send.
    void Make(const TagSipMsg& request, TagRawMsg* send, int isClient, int mode);
    // A non-INVITE client request: the message is parsed into the request copy and sent.
    void StartRequest(const TagRawMsg& send);
    // 200 "OK" (with the SDP answer) on a server INVITE transaction; -1 refused. The 200 is
    // repeated at T1, 2 T1, 4 T1 ... up to T2 until its ACK; after the time-out the owner ends
    // the dialog (TagBaseTU::OnAckTimeout).
    int DoAnswer();
    // The 200 of a server INVITE transaction is still repeated because no ACK came.
    bool AwaitsAck() const { return okSent_ && st_ == kFinal; }
    // Stops repeating that 200 (the call is being ended by our side).
    void StopAwaitingAck();
    // A provisional or rejecting answer on a server INVITE transaction; -1 refused. A
    // rejection is repeated until its ACK.
    int Respond(int code, const std::string& reason);
    void OnResponse(const TagNetAddr& source, const TagSipMsg& response);
    void OnRequest(const TagSipMsg& request);
    // 1 while live, 0 when idle.
    int Tick();

    // Temporary transactions (instant messages), free-standing in their pool.
    // A received request: 1 new, -1 its answer is still pending, 0 a repeat or an ACK.
    int RecvRequest(const TagSipMsg& request);
    // Sends the answer; -1 after a final answer.
    int SendResponse(int code, const TagRawMsg& send);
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

    void TempTimeout();

    TagBaseTU& tu_;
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
