/*
 * Runs a SIP exchange as a polled state machine: calls and received messages move st_ and arm the
 * timers, and only Tick acts when a timer expires. Each message sent is first stored in lastSent_,
 * so repeats, whether by timer or for a repeated request, all go through SendLast. From kDone,
 * Tick returns the transaction to kIdle and reports OnTxTerminated, waiting first for end_ if that
 * is armed. Nothing here takes a lock, so callers must serialize their calls.
 */
#include "Transaction.h"

#include <algorithm>

#include "BoundedCopy.h"
#include "Clock.h"
#include "MsgBuilders.h"
#include "SipLogLine.h"
#include "TransactionUser.h"

using namespace siptime;

void TagTransaction::Record(const TagSipMsg& request) {
    request_ = std::make_unique<TagSipMsg>(request);
    callid_ = request.callId;
    branch_ = request.fields.GetParam("Via", "branch", true);
    cseq_ = request.fields.GetRaw("CSeq");
}

void TagTransaction::Forget() {
    request_.reset();
    lastSent_ = TagRawMsg();
}

void TagTransaction::SendLast() {
    if (lastSent_.Empty()) return;
    // RFC 3261 §17.1.4, §17.2.4: the user hears of a transport failure. The message still counts
    // as sent and is repeated on schedule: a datagram refused now may pass at the next try.
    const int r = user_.Transmit(lastSent_);
    if (r < 0) user_.OnTxTransportError(*this, r);
}

void TagTransaction::ArmRetransmit() {
    factor_ = 1;
    retrans_.Arm(kT1);
    timeout_.Arm(kTimeout);
}

// Leaves end_ unarmed, so unless it was armed before, the next Tick takes the transaction to
// kIdle.
void TagTransaction::Finish() {
    retrans_.Disarm();
    timeout_.Disarm();
    st_ = kDone;
}

void TagTransaction::Make(const TagSipMsg& request, const TagRawMsg& send) {
    isClient_ = 1;
    isInvite_ = kInvite;
    factor_ = 1;
    okSent_ = false;
    // The object is reused, and an end phase left from the previous exchange would otherwise count
    // for this one.
    end_.Disarm();
    Record(request);
    st_ = kCalling;
    lastSent_ = send;
    SendLast();
    ArmRetransmit();
}

void TagTransaction::MakeServer(const TagSipMsg& request, bool reinvite) {
    isClient_ = 0;
    isInvite_ = request.method != "INVITE" ? kNotInvite : reinvite ? kReinvite : kInvite;
    factor_ = 1;
    okSent_ = false;
    end_.Disarm();
    retrans_.Disarm();
    timeout_.Disarm();
    Record(request);
    st_ = isInvite_ ? kProceeding : kTrying;
}

void TagTransaction::StartRequest(const TagRawMsg& send) {
    isClient_ = 1;
    isInvite_ = kNotInvite;
    factor_ = 1;
    okSent_ = false;
    end_.Disarm();
    Record(TagSipMsg(send.Data(), send.Length(), plat::GetTickCount()));
    lastSent_ = send;
    SendLast();
    // For a client request that is not an INVITE, kFinal means waiting for the final answer. Tick
    // repeats such a request only in this state, and a provisional answer does not stop the
    // repeats.
    st_ = kFinal;
    ArmRetransmit();
}

int TagTransaction::SendResponse(int code, const TagRawMsg& send) {
    // kDone is above kFinal, so a second final answer is refused in both states before it can
    // replace lastSent_; repeats keep carrying the first one.
    if (isClient_ || !request_ || st_ >= kFinal) return -1;
    lastSent_ = send;
    SendLast();
    if (code < 200) return 0;
    if (!isInvite_) {
        // RFC 3261 §17.2.2: the answer is kept for repeats of the request through the end phase.
        end_.Arm(kEndPhase);
        st_ = kDone;
        return 0;
    }
    // Repeated until the ACK; a peer that never acknowledges ends it after the time-out.
    ArmRetransmit();
    okSent_ = code < 300;
    st_ = kFinal;
    return 0;
}

void TagTransaction::StopAwaitingAck() {
    if (!AwaitsAck()) return;
    Finish();
}

void TagTransaction::OnResponse(const TagNetAddr& source, const TagSipMsg& resp) {
    const int code = resp.statusCode;
    if (!isInvite_) {
        // RFC 3261 §17.1.2.2: every final answer ends the exchange (a repeat finds it ended).
        if (code >= 200) Finish();
        user_.OnTxResponse(*this, source, resp, code >= 200 ? TagTxAnswer::kFinal : TagTxAnswer::kInfo);
        return;
    }
    const bool open = st_ == kCalling || st_ == kProceeding;
    if (code >= 200) {
        // RFC 3261 §17.1.1.2: the first final answer ends the INVITE's exchange; every later one
        // (a repeat, the 2xx of another fork) still reaches the user, which acknowledges it.
        if (open) Finish();
        user_.OnTxResponse(*this, source, resp, open ? TagTxAnswer::kFinal : TagTxAnswer::kRepeatedFinal);
        return;
    }
    // A 100 stops the repeats but leaves the state at kCalling, where Tick still checks timeout_:
    // a peer that sends 100 and then nothing runs into the time-out. Once the exchange is closed,
    // a late provisional answer changes nothing here and is only passed on.
    if (!open || code == 100) {
        if (open) retrans_.Disarm();
        user_.OnTxResponse(*this, source, resp, TagTxAnswer::kInfo);
        return;
    }
    // If the user declines the answer, the INVITE goes on being repeated. If it accepts,
    // kProceeding takes the transaction out of Tick's timer checks, so a phone may ring longer
    // than kTimeout.
    if (!user_.OnTxResponse(*this, source, resp, TagTxAnswer::kProvisional)) return;
    retrans_.Disarm();
    st_ = kProceeding;
}

void TagTransaction::OnRequest(const TagSipMsg& req) {
    if (req.method == "ACK") {
        if (st_ == kFinal) Finish();
        return;
    }
    // The CSeq value includes the method, so a repeat of "7 INVITE" matches and gets the last
    // message again, while "7 CANCEL" on the same branch differs and goes to the user.
    if (req.fields.GetRaw("CSeq") == cseq_) {
        SendLast();
        return;
    }
    user_.OnTxRequest(*this, req);
}

int TagTransaction::Tick(bool current) {
    if (st_ == kIdle) return 0;
    if (st_ == kDone && (!end_.IsArmed() || end_.Expired())) {
        retrans_.Disarm();
        timeout_.Disarm();
        end_.Disarm();
        st_ = kIdle;
        lastSeen_ = kIdle;
        user_.OnTxTerminated(*this);
        return 0;
    }
    // Three cases wait on timers: an INVITE sent and not yet answered, another request awaiting
    // its final answer, and a final answer to an INVITE awaiting its ACK.
    if (((isInvite_ && st_ == kCalling) || st_ == kFinal) && (temporary_ || current)) {
        if (timeout_.Expired()) {
            retrans_.Disarm();
            timeout_.Disarm();
            SipLogLine("OnFail()", "T2.Timeout, isInvite=" + std::to_string(isInvite_) +
                                   ", st=" + std::to_string(st_) + ", callid=" + callid_);
            if (temporary_)
                TempTimeout();
            else
                user_.OnTxTimeout(*this);
            // Set only after the calls above: RecvTempResponse would take the local 408 for a
            // repeat if the state were already kDone.
            st_ = kDone;
        } else if (retrans_.Expired()) {
            SendLast();
            // A 2xx to an INVITE doubles its interval up to T2 (RFC 3261 §13.3.1.4). Everything
            // else grows by T1 each time, where RFC 3261 §17.1.1.2 and §17.1.2.2 double it: the
            // schedule peers of this stack have always seen.
            if (okSent_)
                factor_ = std::min(factor_ * 2, static_cast<int>(kT2 / kT1));
            else
                ++factor_;
            // Counted from the first send, repeats fall at 1, 3, 6 and 10 times kT1 with the
            // growing step, and for a 2xx at 1, 3 and 7 times kT1 until the factor reaches its
            // cap.
            retrans_.Arm(kT1 * static_cast<uint32_t>(factor_));
        }
    }
    // After a time-out in this step, end_ starts here. If kDone was set earlier with end_ armed,
    // the first step to see it starts the phase again.
    if (st_ != lastSeen_) {
        lastSeen_ = st_;
        if (st_ == kDone) end_.Arm(kEndPhase);
    }
    return 1;
}

// ---------------------------------------------------------------- temporary transactions

void TagTransaction::TempTimeout() {
    end_.Disarm();
    if (!isClient_ || !request_) return;
    // A copy, because the answer builder puts a To tag into the request it is given, and the ACK
    // of an INVITE is still to be made from request_.
    TagSipMsg request(*request_);
    TagRawMsg out;
    MakeAnswer(user_.StackInfo(), user_.Index(), request, 408, "Request Timeout", "", out, nullptr);
    const TagSipMsg answer(out.Data(), out.Length(), plat::GetTickCount());
    if (timeoutPath_)
        timeoutPath_(*this, answer);
    else
        RecvTempResponse(answer);
}

int TagTransaction::RecvRequest(const TagSipMsg& req) {
    if (st_ == kIdle) {
        isClient_ = 0;
        Record(req);
        isInvite_ = req.method == "INVITE" ? 1 : 0;
        factor_ = 1;
        retrans_.Disarm();
        timeout_.Disarm();
        end_.Disarm();
        st_ = kTrying;
        return 1;
    }
    // A provisional answer leaves kTrying as it is, so until the final answer a repeated request
    // is not answered from here.
    if (st_ == kTrying) return -1;
    if (st_ == kFinal || st_ == kDone) {
        if (req.method == "ACK") {
            retrans_.Disarm();
            timeout_.Disarm();
            if (st_ == kFinal) end_.Arm(kEndPhase);
            st_ = kDone;
        } else {
            SendLast();
        }
    }
    return 0;
}

int TagTransaction::StartTempRequest(const TagSipMsg& req, const TagRawMsg& send, int* answerCode,
                                     char* answerBody, int bodyCap) {
    if (st_ != kIdle) return -1;
    isClient_ = 1;
    answerCode_ = answerCode;
    answerBody_ = answerBody;
    answerBodyCap_ = bodyCap;
    if (answerCode_) *answerCode_ = 0;
    if (answerBody_ && answerBodyCap_ > 0) answerBody_[0] = 0;
    Record(req);
    isInvite_ = req.method == "INVITE" ? 1 : 0;
    st_ = isInvite_ ? kCalling : kFinal;
    end_.Disarm();
    lastSent_ = send;
    SendLast();
    factor_ = 1;
    retrans_.Arm(kT1);
    timeout_.Arm(kTimeout / 2);
    return 1;
}

int TagTransaction::RecvTempResponse(const TagSipMsg& resp) {
    const int code = resp.statusCode;
    if (code >= 100 && code < 200) {
        retrans_.Disarm();
        // With both timers off, Tick no longer ends a transaction whose final answer never comes;
        // the pool's kMaxLife does.
        timeout_.Disarm();
        if (answerCode_) *answerCode_ = code;
        return 0;
    }
    if (code < 200 || code > 699) return 0;
    if (st_ == kDone) {
        // For an INVITE lastSent_ now holds the ACK, so a repeated 486 is acknowledged again and
        // returns -1. For other methods it still holds the request, which must not go out again.
        if (isInvite_) SendLast();
        return -1;
    }
    if (isInvite_ && request_) {
        TagRawMsg ack;
        MakeRequestAck(user_.StackInfo(), *request_, ack);
        lastSent_ = ack;
        SendLast();
    }
    if (answerBody_ && answerBodyCap_ > 0 && resp.HasBody())
        CopyBounded(resp.Body(), answerBody_, answerBodyCap_);
    if (answerCode_) *answerCode_ = code;
    retrans_.Disarm();
    timeout_.Disarm();
    st_ = kDone;
    end_.Arm(kEndPhase);
    return 1;
}
