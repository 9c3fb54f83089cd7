#include "Transaction.h"

#include <algorithm>

#include "BaseTU.h"
#include "BoundedCopy.h"
#include "MsgBuilders.h"
#include "MsgText.h"
#include "SipLogLine.h"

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
    if (!lastSent_.Empty()) tu_.Send(lastSent_);
}

void TagTransaction::ArmRetransmit() {
    factor_ = 1;
    retrans_.Arm(kT1);
    timeout_.Arm(kTimeout);
}

void TagTransaction::Make(const TagSipMsg& request, TagRawMsg* send, int isClient, int mode) {
    isClient_ = isClient;
    isInvite_ = mode;
    factor_ = 1;
    okSent_ = false;
    end_.Disarm();
    retrans_.Disarm();
    timeout_.Disarm();
    Record(request);
    if (isClient) {
        if (mode == kClientRecord) return;
        st_ = kCalling;
        if (send) lastSent_ = *send;
        SendLast();
        ArmRetransmit();
        return;
    }
    const std::string& method = request_->method;
    if (method == "CANCEL") {
        st_ = kCalling;
        tu_.Respond(*request_, 200, "OK", &lastSent_);
        ArmRetransmit();
    } else if (method == "UPDATE") {
        st_ = kFinal;
        tu_.Respond(*request_, 200, "OK", &lastSent_);
    } else if (mode == kServerInvite) {
        st_ = kProceeding;
        tu_.Respond(*request_, 100, "Trying", &lastSent_);
    } else if (mode == kServerReinvite) {
        SipLogLine("TagTransaction::Make", "DoAnswer...");
        DoAnswer();
    } else if (mode == kServerUnanswerable || mode == kServerNotSdp) {
        st_ = kProceeding;
        if (mode == kServerNotSdp)
            Respond(400, "Bad Request");
        else
            Respond(488, "Not Acceptable Here");
    } else {
        st_ = kTrying;
        tu_.OnPeerRequest(*request_);
        tu_.Respond(*request_, 200, "OK", &lastSent_);
        st_ = method == "BYE" ? kDone : kFinal;
    }
}

void TagTransaction::StartRequest(const TagRawMsg& send) {
    isClient_ = 1;
    isInvite_ = 0;
    factor_ = 1;
    okSent_ = false;
    end_.Disarm();
    Record(TagSipMsg(send.Data(), send.Length(), plat::GetTickCount()));
    lastSent_ = send;
    SendLast();
    st_ = kFinal;
    ArmRetransmit();
}

int TagTransaction::DoAnswer() {
    if (!isInvite_ || isClient_ || !request_) {
        SipLogLine("DoAnswer", "!isInvite || isClient");
        return -1;
    }
    tu_.Respond(*request_, 200, "OK", &lastSent_);
    tu_.SetOwnTag(request_->fields.GetParam("To", "tag"));
    ArmRetransmit();
    okSent_ = true;
    st_ = kFinal;
    return 0;
}

void TagTransaction::StopAwaitingAck() {
    if (!AwaitsAck()) return;
    retrans_.Disarm();
    timeout_.Disarm();
    st_ = kDone;
}

int TagTransaction::Respond(int code, const std::string& reason) {
    if (!isInvite_ || isClient_ || !request_) return -1;
    tu_.Respond(*request_, code, reason, &lastSent_);
    tu_.SetOwnTag(request_->fields.GetParam("To", "tag"));
    if (code >= 300) {
        ArmRetransmit();
        okSent_ = false;
        st_ = kFinal;
    }
    return 0;
}

void TagTransaction::OnResponse(const TagNetAddr& source, const TagSipMsg& resp) {
    tu_.OnAnyResponse(source, resp);
    const int code = resp.statusCode;
    if (isInvite_) {
        if (code >= 200 && code < 300) {
            if (st_ == kCalling || st_ == kProceeding) {
                st_ = kDone;
                timeout_.Disarm();
                retrans_.Disarm();
                tu_.OnAccepted(resp);
            }
            tu_.SendAck(resp);
        } else if ((code == 401 || code == 407) && (st_ == kCalling || st_ == kProceeding) &&
                   tu_.OnAuthenticate(resp)) {
            // Sent again with credentials on this transaction.
        } else if (code >= 300) {
            if (st_ == kCalling || st_ == kProceeding) {
                tu_.OnRejected();
                st_ = kDone;
                timeout_.Disarm();
                retrans_.Disarm();
            }
            tu_.SendAck(resp);
        } else if (st_ == kCalling || st_ == kProceeding) {
            if (code == 100) {
                retrans_.Disarm();
                return;
            }
            if (resp.fields.GetVal("Require") == "100rel") {
                uint32_t rseq = 0;
                if (!msgtext::ReadSeqNumber(resp.fields.GetVal("RSeq"), rseq) || rseq == 0) {
                    SipLogLine("OnResponse", "RSeq out of range, answer dropped");
                    return;
                }
                if (rseq <= tu_.LastRSeq()) return;
                tu_.SetLastRSeq(rseq);
                tu_.SendPrack(resp);
            }
            retrans_.Disarm();
            tu_.OnProvisional(resp);
            st_ = kProceeding;
        }
        return;
    }
    if (code < 200) return;
    st_ = kDone;
    retrans_.Disarm();
    timeout_.Disarm();
    if ((code == 401 || code == 407) && tu_.OnAuthenticate(resp)) return;
    tu_.OnNonInviteFinal(resp);
}

void TagTransaction::OnRequest(const TagSipMsg& req) {
    if (req.method == "ACK") {
        if (st_ == kFinal) {
            st_ = kDone;
            retrans_.Disarm();
            timeout_.Disarm();
        }
        return;
    }
    if (req.fields.GetRaw("CSeq") == cseq_) {
        SendLast();
        return;
    }
    if (req.method == "CANCEL") {
        tu_.CreateCancelServer(req);
        // Once a final answer went out, the CANCEL gets its 200 and changes nothing.
        if (isClient_ || !isInvite_ || st_ != kProceeding) return;
        if (request_) tu_.Respond(*request_, 487, "Request Terminated", &lastSent_);
        ArmRetransmit();
        tu_.OnCancelled();
        st_ = kFinal;
    }
}

int TagTransaction::Tick() {
    if (st_ == kIdle) return 0;
    if (st_ == kDone && (!end_.IsArmed() || end_.Expired())) {
        retrans_.Disarm();
        timeout_.Disarm();
        end_.Disarm();
        st_ = kIdle;
        lastSeen_ = kIdle;
        return 0;
    }
    if (((isInvite_ && st_ == kCalling) || st_ == kFinal) &&
        (temporary_ || callid_ == tu_.CallId())) {
        if (timeout_.Expired()) {
            retrans_.Disarm();
            timeout_.Disarm();
            SipLogLine("OnFail()", "T2.Timeout, isInvite=" + std::to_string(isInvite_) +
                                   ", st=" + std::to_string(st_) + ", callid=" + callid_);
            if (temporary_)
                TempTimeout();
            else if (okSent_)
                tu_.OnAckTimeout();
            else if (!isClient_ && (isInvite_ == kServerUnanswerable || isInvite_ == kServerNotSdp))
                SipLogLine("OnFail()", "refused re-INVITE never acknowledged, the call goes on");
            else
                tu_.OnFail();
            st_ = kDone;
        } else if (retrans_.Expired()) {
            SendLast();
            // A 2xx to an INVITE doubles its interval up to T2; everything else grows by T1.
            if (okSent_)
                factor_ = std::min(factor_ * 2, static_cast<int>(kT2 / kT1));
            else
                ++factor_;
            retrans_.Arm(kT1 * static_cast<uint32_t>(factor_));
        }
    }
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
    TagSipMsg request(*request_);
    TagRawMsg out;
    MakeAnswer(tu_.StackInfo(), tu_.Index(), request, 408, "Request Timeout", "", out, nullptr);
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

int TagTransaction::SendResponse(int code, const TagRawMsg& send) {
    if (st_ >= kFinal) return -1;
    lastSent_ = send;
    SendLast();
    if (!isInvite_) {
        end_.Arm(kEndPhase);
        st_ = kDone;
    } else if (code >= 200) {
        // Repeated until the ACK; a peer that never acknowledges ends it after the time-out.
        ArmRetransmit();
        st_ = kFinal;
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
        timeout_.Disarm();
        if (answerCode_) *answerCode_ = code;
        return 0;
    }
    if (code < 200 || code > 699) return 0;
    if (st_ == kDone) {
        if (isInvite_) SendLast();
        return -1;
    }
    if (isInvite_ && request_) {
        TagRawMsg ack;
        MakeRequestAck(tu_.StackInfo(), *request_, ack);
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
