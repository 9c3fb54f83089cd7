// Outgoing calls of a SIP line: waiting for a free channel, the INVITE with this line's offer,
// and the checks until the callee answers, rejects or the time runs out.
#include "SipCall.h"

#include "Clock.h"
#include "EngineText.h"
#include "SipAccounts.h"
#include "SipLineIo.h"

#include <cstdint>
#include <cstdio>

namespace {
// Counted from the moment Dial returns, so the wait for a free channel, about 10 s at most, comes
// on top: OutCall can hold its caller for some 55 s.
constexpr int kOutCallLimitMs = 45000;
}

// Polls the channel until it carries no call: type 0, or type 1 or 2 with state 0. Gives up with
// false after 10 s. A stop also ends the wait, and then the answer is true, so true alone does not
// prove the channel free.
bool TagSipCall::WaitUnblocked() {
    const int64_t start = plat::NowMs();
    for (;;) {
        const uint64_t mark = WakeMark();
        if (IsStopped()) break;
        UpdateState();
        if (callType_ == 0 || ((callType_ == 1 || callType_ == 2) && chState_ == 0)) {
            blocked = 0;
            return true;
        }
        if (plat::NowMs() - start > 10000) {
            // Only every thirtieth line (index 0, 30, 60...) logs the time-out and sets blocked;
            // the others just return false and leave blocked as it was.
            if (index_ % 30 == 0) {
                char msg[80];
                std::snprintf(msg, sizeof msg, "WaitUnblocked() err, timeout, state=%d", chState_.load());
                LogAlways(msg);
                blocked = 1;
            }
            return false;
        }
        WaitWake(mark, 120);
    }
    blocked = 0;
    return true;
}

// Sends the INVITE and returns without waiting for an answer: 0 sent, -1 channel busy or call
// refused, -2 account not usable. Each failure hangs up first. After 0 the caller has to keep
// calling CheckDial.
int TagSipCall::Dial(const std::string& dest) {
    mediaUp_ = false;
    confClosed = 0;
    cancelHandled_ = false;
    LogF("Dial(%s -> %s)...", presentCallerId.c_str(), dest.c_str());
    outgoing_ = true;
    calleeId.clear();
    if (!WaitUnblocked()) {
        Hangup();
        return -1;
    }
    if (session_) UnlinkAll();
    links_.clear();
    // CheckDial takes any state but 0 as the end of the dialling, so the previous call's state
    // must be wiped before the INVITE goes out.
    SetCallState(0);
    ClearKeys();
    const std::string offer = io_.InitOffer(localAddr_, rtpPort_, offerPayload_);
    LogF("sip_get_init_sdp_offer=[%s]", localAddr_.c_str());
    // A caller id naming an account places the call by that account; one whose registration
    // has failed sends nothing.
    const int account = CheckAcc(presentCallerId);
    LogF("CheckAcc=%d", account);
    if (account < 0) {
        Hangup();
        return -2;
    }
    int r;
    if (rawSendLen > 0) {
        // Forwarding another call is not carried by this stack: the dial fails.
        const std::string org = sigRawData.substr(0, static_cast<size_t>(rawSendLen));
        // Used up by this one attempt, so the next Dial goes the ordinary way.
        rawSendLen = 0;
        LogF("sip_call_out_b2b_forward(mCallid=%d, orgCallid=%s, %s -> %s): not carried", SipChannel(), org.c_str(),
             presentCallerId.c_str(), dest.c_str());
        r = -1;
    } else if (account > 0) {
        LogF("sip_call_out_by_account(mCallid=%d, reqId=%d, dest=%s) ...", SipChannel(), account, dest.c_str());
        r = io_.CallOutByAccount(SipChannel(), account, dest, offer, firstCalleeId);
        LogF("sip_call_out_by_account(mCallid=%d, regId=%d, %s -> %s): %d", SipChannel(), account,
             presentCallerId.c_str(), dest.c_str(), r);
    } else {
        LogF("sip_call_out((mCallid=%d, dest=%s) ...", SipChannel(), dest.c_str());
        r = io_.CallOut(SipChannel(), presentCallerId, dest, offer);
        LogF("sip_call_out(%s): %s -> %d", presentCallerId.c_str(), dest.c_str(), r);
    }
    if (r >= 0) {
        sdpProvided_ = true;
        return 0;
    }
    Sleep(10);
    Hangup();
    return -1;
}

// One look at the dialling, without waiting for the callee: 0 nothing new, 2 still in progress
// with an answer code stored, 1 connected, negative when it is over (-3 the call state had already
// moved on, -8 channel state 7, -6 the other endings).
int TagSipCall::CheckDial() {
    const int cs = CallState();
    if (cs == 1) {
        outgoing_ = false;
        return 1;
    }
    if (cs != 0) {
        outgoing_ = false;
        return -3;
    }
    const int s = UpdateState();
    if (callType_ == 0 || s == 3 || (s >= 5 && s <= 9)) {
        // Read before Hangup below, while the channel still has the rejected call.
        if (s == 5) answerCode = io_.AnswerCode(SipChannel());
        Log(GbkText("对方拒接或接续不成功!"));
        outgoing_ = false;
        Hangup();
        return s == 7 ? -8 : -6;
    }
    if (s == 2) {
        answerCode = io_.AnswerCode(SipChannel());
        return 2;
    }
    if (s == 4) {
        outgoing_ = false;
        SetConnected();
        // Keeps taking in channel changes for up to 24 x 20 ms, about half a second, before the
        // media channel is reset; a stop cuts this short.
        for (int i = 0; i < 24 && !IsStopped(); ++i) {
            UpdateState();
            Sleep(20);
        }
        if (media_) io_.ChannelReset(media_);
        return 1;
    }
    return 0;
}

int TagSipCall::OutCall(const std::string& dest, int, int) {
    const int d = Dial(dest);
    if (d != 0) return d;
    const int64_t start = plat::NowMs();
    bool timedOut = false, interrupted = false;
    int r = 0;
    for (;;) {
        // Marked before the looks: a stop, a hang-up request or the channel's next change ends
        // the wait below at once.
        const uint64_t mark = WakeMark();
        if (IsStopped() || !outgoing_ || CallState() != 0) break;
        // The exchange consumes the request, so it ends this call and not the next one too.
        if (hangupRequest_.exchange(false)) {
            interrupted = true;
            Hangup();
            break;
        }
        r = CheckDial();
        if (r == 1 || r < 0) break;
        if (plat::NowMs() - start > kOutCallLimitMs) {
            Hangup();
            timedOut = true;
            break;
        }
        WaitWake(mark, 90);
    }
    outgoing_ = false;
    if (CallState() == 1) {
        Log("Connect OK");
        return 0;
    }
    // CheckDial's own code gets through only if the call state has left 0 by now; otherwise a
    // rejection is also reported as -2.
    if (timedOut || interrupted || CallState() == 0 || IsStopped()) {
        Hangup();
        Log("Connect Failed, TimeOut");
        SetCallState(2);
        return -2;
    }
    SetCallState(2);
    return r;
}

void TagSipCall::StopOutCall() {
    // CheckDial clears outgoing_ on an answer, so a call already connected is not cancelled here.
    if (!outgoing_) return;
    Sleep(120);
    // Also ends OutCall's loop at its next look.
    outgoing_ = false;
    const int r = io_.Cancel(SipChannel());
    LogF("StopOutCall: sip_call_cancel(callid=%d): %d", SipChannel(), r);
}
