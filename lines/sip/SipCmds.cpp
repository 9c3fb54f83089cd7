/*
 * Carries out the SIP commands of a flow: each Run reads its arguments through A(n), calls one
 * operation of the line's call object and hands the outcome back. Outputs go into local variables
 * first and are then written to the argument variables with PutText and PutInt, while the
 * operation's number becomes the command's result. The two field look-ups differ: their text is
 * the result, stored by StoreText, and they return 0. An index used with A() has to stay below the
 * argument count given for the command in SipCmds.h.
 */
#include "SipCmds.h"

#include "SipCallbacks.h"
#include "SysCmds.h"
#include "TelBasic.h"

#include <memory>

namespace {

constexpr size_t kMaxImDest = 100;      // "ImSend(": a destination this long is refused
constexpr size_t kMaxPeerMsg = 4095;    // "SipGetPeerMsg(": bytes of the message handed out

// A value function's result: the text goes to the assignment target (and so to _retVal).
int StoreText(TagOper& op, const std::string& text) {
    TagVar r;
    // The length goes along with the text, so it does not depend on a terminating zero.
    r.SetStrLen(text.data(), text.size());
    op.StoreResult(r);
    return 0;
}

}  // namespace

int TagSipGetDestAddr::Run() {
    std::string addr;
    int r = Call().SipGetDestAddr(ArgText(A(0)), addr);
    PutText(A(1), addr);
    return r;
}

int TagSipGetAccAddr::Run() {
    std::string addr;
    // This start value reaches the fourth argument when the look-up does not set the seconds.
    int seconds = 999999;
    int r = Call().SipGetAccAddr(ArgText(A(0)), ArgText(A(1)), addr, seconds);
    PutText(A(2), addr);
    PutInt(A(3), seconds);
    return r;
}

int TagSipGetPeerMsg::Run() {
    std::string addr, msg;
    // Asks for 4096, one more than the limit, to leave room for a terminator; the resize after it
    // holds the 4095 bytes whatever length comes back.
    int r = Call().SipGetPeerMsg(addr, msg, static_cast<int>(kMaxPeerMsg + 1));
    if (msg.size() > kMaxPeerMsg) msg.resize(kMaxPeerMsg);
    PutText(A(0), addr);
    PutText(A(1), msg);
    return r;
}

int TagSipSetDialRoute::Run() { return Call().SipSetDialRoute(ArgText(A(0)), ArgText(A(1))); }

int TagSipSetRtpAddr::Run() { return Call().SipSetRtpAddr(ArgText(A(0)), A(1)->ToInt(), ArgText(*A(2))); }

int TagSipGetRtpCount::Run() {
    int received = 0, sent = 0;
    int r = Call().SipGetRtpCount(received, sent);
    PutInt(A(0), received);
    PutInt(A(1), sent);
    return r;
}

// The slot first, then the stack through the line; the line's resources forget the slot when
// its flow goes.
int TagSipOnCallback::Register(int kind) {
    const auto k = static_cast<SipCallbackKind>(kind);
    // A refused slot ends the command with -1 before the line's resources or the stack are
    // touched.
    if (!SetSipCallback(k, A(0), CurrentFlow())) return -1;
    TagTelBasic* const lineFlow = Flow();
    // The SIP state is made once for a line: a second registration finds res->sip set and keeps
    // it. Without a line flow, or without resources of its own, this step is skipped and the
    // registration still goes on.
    if (LineResources* res = lineFlow ? lineFlow->OwnResources() : nullptr)
        if (!res->sip) res->sip = std::make_shared<LineSipState>(lineFlow);
    TagLineCall& call = Call();
    // The stack gets a fixed function for each kind, not the flow's own; the flow's function is
    // found through the slot filled above. A new kind needs its own branch, since the last one
    // takes whatever is left.
    if (k == SipCallbackKind::AccPwd) call.SipOnGetAccPwd(SipAccPwdCallback);
    else if (k == SipCallbackKind::AccPwdIp) call.SipOnGetAccPwdIp(SipAccPwdIpCallback);
    else call.SipOnRegisterNotify(SipRegNotifyCallback);
    return 0;
}

int TagSipOnGetAccPwd::Run() { return Register(static_cast<int>(SipCallbackKind::AccPwd)); }
int TagSipOnGetAccPwdIp::Run() { return Register(static_cast<int>(SipCallbackKind::AccPwdIp)); }
int TagSipOnRegisterNotify::Run() { return Register(static_cast<int>(SipCallbackKind::RegNotify)); }

int TagImSend::Run() {
    std::string dest = ArgText(A(0)), body = ArgText(A(2));
    // 99 bytes still pass; from 100 on the command returns -100 and nothing is handed to the line.
    if (dest.size() >= kMaxImDest) return -100;
    return Call().ImSend(dest, ArgText(A(1)), body, static_cast<int>(body.size()));
}

int TagImTest::Run() { return Call().ImTest(); }

int TagImRead::Run() {
    std::string from, to, type, body;
    int r = Call().ImRead(from, to, type, body);
    // The variables are written only when the result is above 0; otherwise they keep what they
    // held. ImRecv differs: it writes its outputs whatever the result.
    if (r > 0) {
        PutText(A(0), from);
        PutText(A(1), to);
        PutText(A(2), type);
        PutText(A(3), body);
    }
    return r;
}

int TagImRecv::Run() {
    std::string what;
    int handle = 0;
    int r = Call().ImRecv(what, handle);
    PutText(A(0), what);
    PutInt(A(1), handle);
    return r;
}

int TagImMsgGetField::Run() {
    std::string value;
    // The operation's own result is dropped, so a flow sees a field that gave no value as an empty
    // text.
    Call().ImMsgGetField(A(0)->intVal, ArgText(A(1)), ArgText(A(2)), value);
    return StoreText(*this, value);
}

int TagImMakeAns::Run() {
    return Call().ImMakeAns(A(0)->intVal, A(1)->ToInt(), ArgText(A(2)), ArgText(A(3)), ArgText(A(4)), ArgText(A(5)));
}

int TagImMsgFree::Run() { return Call().ImMsgFree(A(0)->intVal); }

int TagImMakeReq::Run() {
    // The eight arguments fill ImRequest by position, so their order has to follow the order of
    // its members.
    ImRequest q{ArgText(A(0)), ArgText(A(1)), ArgText(A(2)), ArgText(A(3)),
                ArgText(A(4)), ArgText(A(5)), ArgText(A(6)), ArgText(A(7))};
    std::string callId = ArgText(A(8));
    // Noted before the call, because ImMakeReq may fill callId. A call id the flow passed in is
    // left alone in its variable; an empty one is replaced by the id the call gave, so the flow
    // can use it again.
    const bool given = !callId.empty();
    int r = Call().ImMakeReq(q, callId);
    if (!given) PutText(A(8), callId);
    return r;
}

int TagImFileSend::Run() {
    std::string name = ArgText(A(1)), transferId, sdp;
    // The same rule as for the call id of ImMakeReq: the name goes back to the flow only when it
    // came in empty. The other four outputs are written in any case, as 0 or empty text if the
    // call did not set them.
    const bool named = !name.empty();
    int session = 0, size = 0;
    int r = Call().ImFileSend(ArgText(A(0)), name, session, transferId, size, sdp);
    if (!named) PutText(A(1), name);
    PutInt(A(2), session);
    PutText(A(3), transferId);
    PutInt(A(4), size);
    PutText(A(5), sdp);
    return r;
}

int TagImFileRecv::Run() {
    // The first three arguments are inputs and the last six are outputs, copied from this struct
    // even when the call fails.
    ImFileRecvOut out;
    int r = Call().ImFileRecv(A(0)->ToInt(), ArgText(A(1)), A(2)->ToInt(), out);
    PutInt(A(3), out.session);
    PutText(A(4), out.savePath);
    PutText(A(5), out.fileName);
    PutText(A(6), out.transferId);
    PutInt(A(7), out.fileSize);
    PutText(A(8), out.sdpAnswer);
    return r;
}

int TagImFileCheck::Run() {
    int done = 0, size = 0;
    int r = Call().ImFileCheck(A(0)->intVal, done, size);
    PutInt(A(1), done);
    PutInt(A(2), size);
    return r;
}

int TagImFileEnd::Run() { return Call().ImFileEnd(A(0)->intVal); }

int TagImFileProcAnswer::Run() { return Call().ImFileProcAnswer(ArgText(A(0))); }

int TagSipProxyRecv::Run() {
    std::string what, startLine, source;
    int handle = 0;
    // All four outputs are written whatever the result, so what an earlier message left in the
    // variables does not stay there.
    int r = Call().SipProxyRecv(what, startLine, handle, source);
    PutText(A(0), what);
    PutText(A(1), startLine);
    PutInt(A(2), handle);
    PutText(A(3), source);
    return r;
}

int TagSipProxyGetField::Run() {
    std::string value, param = ArgText(A(2));
    // A parameter that never held a value asks for the whole header lines.
    Call().SipProxyGetField(A(0)->intVal, ArgText(A(1)), A(2)->type == kVarNull ? nullptr : &param, value);
    return StoreText(*this, value);
}

int TagSipProxyAddField::Run() {
    return Call().SipProxyAddField(A(0)->intVal, ArgText(A(1)), ArgText(*A(2)), A(3)->ToInt());
}

// From here to the end the commands have no output variables: the number returned by the operation
// is all the flow gets to tell success from failure.
int TagSipProxyRemoveField::Run() { return Call().SipProxyRemoveField(A(0)->intVal, ArgText(A(1))); }

int TagSipProxySend::Run() { return Call().SipProxySend(A(0)->intVal, ArgText(A(1))); }

int TagSipProxySendEx::Run() { return Call().SipProxySendEx(A(0)->intVal, ArgText(A(1)), A(2)->ToInt()); }

int TagSipProxyDirAns::Run() { return Call().SipProxyDirAns(A(0)->intVal, A(1)->ToInt(), ArgText(A(2))); }

int TagSipProxySendKeepAlives::Run() { return Call().SipProxySendKeepAlives(ArgText(A(0)), ArgText(A(1))); }

int TagSipUnregisterSpecUser::Run() { return Call().SipUnregisterSpecUser(ArgText(A(0))); }

int TagSipGetAccStat::Run() { return Call().SipGetAccStat(ArgText(A(0))); }
