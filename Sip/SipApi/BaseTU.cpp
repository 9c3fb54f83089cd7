#include "BaseTU.h"

#include <cstdio>
#include <cstring>

#include "Account.h"
#include "BoundedCopy.h"
#include "Sdp.h"
#include "Clock.h"
#include "MsgText.h"
#include "SipIds.h"
#include "SdpBody.h"
#include "HeaderLines.h"
#include "SipLogLine.h"

using namespace siptime;

using msgtext::Has;

namespace {

// A response's To tag is part of it: the 2xx of a second fork of our INVITE is no repeat of the
// first one's.
std::string StormKey(const TagSipMsg& msg) {
    return msg.startLine + "|" + msg.fields.GetParam("Via", "branch") + "|" +
           msg.fields.GetRaw("CSeq") + (msg.isResponse ? "|" + msg.fields.GetParam("To", "tag") : "");
}

// The transaction a message creates, in the words the traces have always used: isPeer 1 the
// peer's transaction, 2 the third one, 0 our own client transaction.
void LogNewTransaction(bool reinvite, int inviteFlag, int isPeer) {
    char text[64];
    std::snprintf(text, sizeof text, "isReinvte=%d, inviteflag=%d, isPeer=%d", reinvite ? 1 : 0, inviteFlag, isPeer);
    SipLogLine("CreateTransaction", text);
    if (isPeer == 1) SipLogLine("CreateTransaction", "peerTransaction->Make...");
}

}  // namespace

bool CallIdEqual(const std::string& stored, const std::string& received) {
    const size_t at = stored.find('@');
    if (at == std::string::npos) return stored == received;
    const size_t rat = received.find('@');
    if (rat == std::string::npos) return false;
    return rat == at && received.compare(0, at, stored, 0, at) == 0;
}

std::string CallIdKey(const std::string& id) {
    const size_t at = id.find('@');
    return at == std::string::npos ? id : id.substr(0, at + 1);
}

TagBaseTU::TagBaseTU(ISipTuHost& host, int index, bool isChannel)
    : host_(host), index_(index), isChannel_(isChannel) {
    dlg_.number = index;
    dlg_.cseq = 1;
    stormTick_ = plat::GetTickCount();
    if (!isChannel) account_ = std::make_unique<TagAccount>(static_cast<ISipAccountHost&>(*this));
}

TagBaseTU::~TagBaseTU() = default;

void TagBaseTU::SendAccountRequest(const std::string& callId, const TagRawMsg& request) {
    SetCallId(callId);
    client_.StartRequest(request);
}

void TagBaseTU::NoteChange(void* self) {
    auto* tu = static_cast<TagBaseTU*>(self);
    tu->notes_.fetch_add(1, std::memory_order_relaxed);
    tu->host_.UserChanged();
    if (tu->isChannel_) tu->host_.ChannelChanged(tu->index_, *tu);
}

// A re-INVITE's offer or an ACK's answer changes no call state, yet the application acts on it:
// a change of the offer/answer state is announced unless the message changed the call as well.
class TagBaseTU::OaWatch {
public:
    explicit OaWatch(TagBaseTU& tu)
        : tu_(tu), state_(tu.oa_.state), newFlag_(tu.oa_.newFlag), notes_(tu.notes_.load()) {}
    ~OaWatch() {
        if ((tu_.oa_.state != state_ || tu_.oa_.newFlag != newFlag_) && tu_.notes_.load() == notes_)
            NoteChange(&tu_);
    }
    OaWatch(const OaWatch&) = delete;
    OaWatch& operator=(const OaWatch&) = delete;

private:
    TagBaseTU& tu_;
    const uint8_t state_;
    const uint32_t newFlag_;
    const uint32_t notes_;
};

// ---------------------------------------------------------------- identity and repeat filter

void TagBaseTU::SetCallId(const std::string& id) {
    dlg_.callId = id;
    MirrorCallId(id);
}

void TagBaseTU::MirrorCallId(const std::string& id) {
    // Listed before the mirror shows it and dropped after, so the driver always finds a user
    // under the Call-ID its mirror holds (a listing of an earlier one is checked and passed over).
    if (!id.empty()) host_.AddCallId(*this, id);
    std::string old;
    {
        std::lock_guard<std::mutex> g(idLock_);
        old = std::move(callIdMirror_);
        callIdMirror_ = id;
    }
    if (!old.empty()) host_.DropCallId(*this, old);
}

std::string TagBaseTU::CallIdCopy() const {
    std::lock_guard<std::mutex> g(idLock_);
    return callIdMirror_;
}

bool TagBaseTU::CallIdMatches(const std::string& received) const {
    std::lock_guard<std::mutex> g(idLock_);
    return CallIdEqual(callIdMirror_, received);
}

// Not a rule of RFC 3261, where a repeat reaches its transaction and is answered again: a burst
// of copies within the window costs one answer, and a later copy still gets its answer.
int TagBaseTU::IsStorm(const TagSipMsg& msg) {
    const std::string key = StormKey(msg);
    std::lock_guard<std::mutex> g(idLock_);
    if (key != stormKey_) {
        stormKey_ = key;
        stormTick_ = msg.recvTick;
        return 0;
    }
    if (msg.recvTick - stormTick_ <= kRepeatWindow) return 1;
    stormTick_ = msg.recvTick;
    return 0;
}

bool TagBaseTU::Claim(const TagSipMsg& invite) {
    // The state is cleared before the type shows the call: a line polling type and state never
    // reads an earlier call's state (BYE sent, failed) for the new one, and takes the call only
    // once OnInvite has set it up and shows it as a new INVITE. An idle user's state is only
    // ever written by the line that owns it, to the same effect.
    if (type_ != kTypeIdle) return false;
    state_.StoreQuiet(kStIdle);
    uint8_t idle = kTypeIdle;
    if (!type_.compare_exchange_strong(idle, kTypeIn)) return false;
    MirrorCallId(invite.callId);
    std::lock_guard<std::mutex> g(idLock_);
    stormKey_ = StormKey(invite);
    stormTick_ = invite.recvTick;
    return true;
}

// ---------------------------------------------------------------- application side

int TagBaseTU::CallOut(const std::string& caller, const std::string& callee,
                       const std::string& sdp) {
    return StartCall(caller, callee, sdp, nullptr);
}

int TagBaseTU::CallOutByAccount(TagBaseTU& accountTu, const std::string& callee,
                                const std::string& sdp, const std::string& caller) {
    TagAccount* acc = accountTu.Account();
    std::unique_lock<std::recursive_mutex> ga(accountTu.Lock());
    if (!acc || !acc->Configured()) {
        ga.unlock();
        std::printf("注册帐号未配置\n");
        std::fflush(stdout);
        std::lock_guard<std::recursive_mutex> g(lock_);
        uint8_t idle = kTypeIdle;
        if (type_.compare_exchange_strong(idle, kTypeOut)) {
            type_ = kTypeIdle;
            state_ = kStFailed;
        }
        return -1;
    }
    return StartCall(caller.empty() ? acc->Aor() : caller, callee, sdp, acc);
}

int TagBaseTU::StartCall(const std::string& callerIn, const std::string& callee,
                         const std::string& sdp, TagAccount* account) {
    // Claimed like the dispatcher claims a channel for an INVITE: only one of them wins.
    uint8_t idle = kTypeIdle;
    if (!type_.compare_exchange_strong(idle, kTypeOut)) return -1;
    std::lock_guard<std::recursive_mutex> g(lock_);
    SetCallId(std::string());
    hasCredentials_ = account != nullptr;
    credentials_ = account ? account->Credentials() : TagDigestCredentials();
    digest_.Clear();
    dlg_.authLine.clear();
    if (account) {
        // The account's server is the first hop; with loose routing it is named in a Route.
        dlg_.routes.Clear();
        dlg_.routes.firstHop = account->ServerAddr();
        if (!account->RouteText().empty()) {
            dlg_.routes.lines = "Route: " + account->RouteText() + "\r\n";
            dlg_.routes.count = 1;
        }
    }
    const TagStackInfo st = host_.StackInfo();
    ansCode_ = 0;
    state_ = kStInvite;
    endFlag_ = 0;
    endTimer_.Disarm();
    takeTimer_.Disarm();
    confirmed_ = false;
    byeAfterAck_ = false;
    byeAfterOwnAck_ = false;
    const bool tcp = st.outProxy.isTcp != 0;
    dlg_.transport = tcp ? "TCP" : "UDP";
    const int port = tcp ? st.tcpPort : st.udpPort;
    if (dlg_.localAddr.empty()) {
        dlg_.localAddr = st.localIp;
        dlg_.localPort = port;
    }
    if (dlg_.routes.firstHop.ip.empty() && st.HasOutProxy()) dlg_.routes.firstHop = st.outProxy;
    std::string caller = callerIn;
    // A SIP URI's user part is never empty (RFC 3261 §25.1): a call without a caller id presents
    // itself as "anonymous" (RFC 3261 §8.1.1.3), at the line's own address.
    if (caller.empty()) caller = "anonymous";
    if (caller.find(':') == std::string::npos) caller = "sip:" + caller + "@" + dlg_.localAddr;
    TagNetAddr dest;
    if (dlg_.routes.firstHop.ip.empty()) {
        const std::string host = SplitUri(callee).host;
        if (host == st.localIp || host.empty()) {
            type_ = kTypeIdle;
            state_ = kStFailed;
            return -1;
        }
        dest = TagNetAddr(host);
    } else {
        dest = dlg_.routes.firstHop;
    }
    dlg_.peerAddr = dest;
    dlg_.remoteTarget.clear();
    dlg_.outgoing = true;
    oa_.OnSendRequest("INVITE", sdp);
    const std::string body = oa_.pendingSdp.empty() ? sdp : oa_.pendingSdp;
    TagRawMsg out;
    MakeInvite(st, dlg_, caller, callee, body, dest, false, "", out);
    dialog_ = std::make_unique<TagSipMsg>(out.Data(), out.Length(), plat::GetTickCount());
    SetCallId(dlg_.callId);
    fromText_ = dialog_->fields.GetVal("From");
    toText_ = dialog_->fields.GetVal("To");
    LogNewTransaction(false, 1, 0);
    client_.Make(*dialog_, out);
    return 0;
}

int TagBaseTU::Provisional(int code) {
    if (code < 101 || code > 199) return kBadAnswerCode;
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (type_ != kTypeIn || state_ > kStRinging) return -1;
    if (!oa_.CanAnswerPeer()) return kSdpNoCommonCodec;
    if (AnswerInvite(code, "ringing") != 0) {
        state_ = kStFailed;
        return -1;
    }
    state_ = kStRinging;
    appAnswered_ = true;
    return 0;
}

int TagBaseTU::Reject(int code) {
    if (code < 300 || code > 699) return kBadAnswerCode;
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (type_ != kTypeIn || state_ > kStRinging) return -1;
    if (AnswerInvite(code, "user reject") != 0) {
        state_ = kStFailed;
        return -1;
    }
    state_ = kStRejected;
    appAnswered_ = true;
    return 0;
}

int TagBaseTU::Accept() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (type_ != kTypeIn || state_ > kStRinging) return -1;
    if (!oa_.CanAnswerPeer()) return kSdpNoCommonCodec;
    if (AnswerInvite(200, "OK") != 0) {
        state_ = kStFailed;
        return -1;
    }
    state_ = kStConnected;
    appAnswered_ = true;
    confirmed_ = true;
    return 0;
}

int TagBaseTU::Bye() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if ((type_ != kTypeOut && type_ != kTypeIn) || state_ != kStConnected || !dialog_) return -1;
    state_ = kStByeSent;
    // RFC 3261 §15: the callee sends BYE only once the ACK of its 2xx came or the 2xx's server
    // transaction timed out; until then the 200 keeps being repeated and the BYE waits.
    const TagSipMsg* answered = peer_.AwaitsAck() ? peer_.Request() : nullptr;
    if (answered && !dlg_.outgoing &&
        answered->fields.GetParam("Via", "branch", true) == dialog_->fields.GetParam("Via", "branch", true)) {
        SipLogLine("Bye()", "BYE waits for the ACK of our 200, callid=" + dlg_.callId);
        byeAfterAck_ = true;
        return 0;
    }
    // The 200 of a re-INVITE still waiting for its ACK is not repeated past our BYE.
    peer_.StopAwaitingAck();
    SendBye();
    return 0;
}

void TagBaseTU::SendWaitingBye() {
    if (!byeAfterAck_) return;
    byeAfterAck_ = false;
    if (dialog_) SendBye();
    // An ended call keeps its user until the BYE is answered or its end phase passes.
    if (endFlag_) endTimer_.Arm(kEndPhase);
}

void TagBaseTU::SendBye() {
    TagRawMsg out;
    MakeBye(host_.StackInfo(), dlg_, *dialog_, out);
    client_.StartRequest(out);
}

int TagBaseTU::Cancel() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (type_ != kTypeOut || !dialog_) return -1;
    // Only a call still waiting for its final answer can be cancelled (RFC 3261 §9.1).
    if (state_ != kStInvite && state_ != kStRinging) return -1;
    TagRawMsg out;
    MakeCancel(host_.StackInfo(), dlg_, *dialog_, out);
    third_.StartRequest(out);
    state_ = kStCancelled;
    return 0;
}

int TagBaseTU::End() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    const bool hadCall = type_ != kTypeIdle;
    EndCall();
    // The ended call keeps this user for its end phase (retransmitted BYE, ACK or final answers
    // are matched by its Call-ID); the line's channel number goes on at once with another.
    if (isChannel_ && hadCall) host_.ChannelReleased(index_, *this);
    return 0;
}

void TagBaseTU::TakeChannelSettings(const TagBaseTU& from) {
    // No lock: this user is idle and serves no number yet, so no other thread reads or writes
    // its dialog values (taking its lock here would order user locks against each other).
    dlg_.localAddr = from.dlg_.localAddr;
    dlg_.localPort = from.dlg_.localPort;
    dlg_.transport = from.dlg_.transport;
    dlg_.dialExtra = from.dlg_.dialExtra;
    if (type_ == kTypeIdle) state_ = kStIdle;
}

void TagBaseTU::EndCall() {
    // A call released without a final answer still gets one.
    if (type_ == kTypeIn && state_ <= kStRinging && PeerInviteOpen()) {
        AnswerInvite(480, "Temporarily Unavailable");
        state_ = kStRejected;
    }
    takeTimer_.Disarm();
    // A BYE waiting for the ACK keeps the 200 repeated until it comes (or times out).
    if (!byeAfterAck_) peer_.StopAwaitingAck();
    endFlag_ = 1;
    endTimer_.Arm(kEndPhase);
    dlg_.routes.Clear();
    oa_.ResetOa();
    dlg_.authLine.clear();
    hasCredentials_ = false;
    credentials_ = TagDigestCredentials();
    digest_.Clear();
    dtmf_.Clear();
}

int TagBaseTU::SetDialExtra(const std::string& text) {
    std::string lines, bad;
    if (!NormaliseHeaderLines(text, lines, bad)) {
        SipLogLine("SetDialExtra", "ch=" + std::to_string(dlg_.number) + ", not a header line: '" + bad + "'");
        return -2;
    }
    std::lock_guard<std::recursive_mutex> g(lock_);
    dlg_.dialExtra = lines;
    return 0;
}

void TagBaseTU::SetOutRoute(const std::string& sour, const std::string& dest) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!sour.empty()) {
        const TagNetAddr a(sour);
        dlg_.localAddr = a.ip;
        dlg_.localPort = static_cast<int>(a.port);
        dlg_.transport = a.isTcp ? "TCP" : "UDP";
    }
    dlg_.routes.Clear();
    if (!dest.empty()) dlg_.routes.Add(TagNetAddr(dest));
}

std::string TagBaseTU::TcpConnectionKey() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (type_.load() == kTypeIdle || !dlg_.peerAddr.isTcp) return std::string();
    return dlg_.peerAddr.source;
}

int TagBaseTU::GetPeerMsg(char* peerAddr, int addrCap, char* buf, int size) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (peerAddr) {
        // A channel that never had a peer has no address (not ":5060").
        const std::string a =
            dlg_.peerAddr.ip.empty() ? std::string() : dlg_.peerAddr.ip + ":" + std::to_string(dlg_.peerAddr.port);
        CopyBounded(a, peerAddr, addrCap);
    }
    if (!buf || size < 1) return 0;
    if (lastRecv_.Empty()) {
        buf[0] = 0;
        return 0;
    }
    return CopyBounded(std::string(lastRecv_.Data(), static_cast<size_t>(lastRecv_.Length())), buf,
                      size);
}

void TagBaseTU::GetFromText(char* buf, int* len) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!len) return;
    *len = CopyBounded(fromText_, buf, *len);
}

void TagBaseTU::GetToText(char* buf, int* len) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!len) return;
    *len = CopyBounded(toText_, buf, *len);
}

int TagBaseTU::TakeDigits(char* out, int cap) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return dtmf_.Take(out, cap);
}

void TagBaseTU::SetLocalSdp(const std::string& sdp) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    oa_.SetLocalSdp(sdp);
}

int TagBaseTU::GetPeerSdp(char* out, int cap) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!out || static_cast<int>(oa_.peerSdp.size()) >= cap) return 0;
    CopyBounded(oa_.peerSdp, out, cap);
    return 0;
}

std::string TagBaseTU::PeerSdp() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return oa_.peerSdp;
}

TagPeerMedia TagBaseTU::PeerMedia() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return oa_.Peer().media;
}

uint8_t TagBaseTU::OaState(uint32_t* newFlag) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (newFlag) *newFlag = oa_.newFlag;
    return oa_.state;
}

void TagBaseTU::ClearOaNewFlag() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    oa_.newFlag = 0;
}

// ---------------------------------------------------------------- dispatcher side

TagTransaction* TagBaseTU::ChooseTransaction(const TagSipMsg& msg) {
    const std::string branch = msg.fields.GetParam("Via", "branch", true);
    if (!branch.empty()) {
        // A CANCEL or PRACK (or an answer to ours) first looks for the third transaction.
        const std::string cseq = msg.fields.GetRaw("CSeq");
        // Answers belong to client transactions only, requests to server ones only: a message
        // on the wrong side of a branch is a loop or a forgery and must not end the exchange.
        if (third_.Branch() == branch && (Has(cseq, "CANCEL") || Has(cseq, "PRACK")) &&
            third_.IsClient() == msg.isResponse)
            return &third_;
        if (client_.Branch() == branch && msg.isResponse) return &client_;
        if (peer_.Branch() == branch && !msg.isResponse) return &peer_;
    }
    if (!msg.isResponse && msg.method == "ACK") return &peer_;
    return nullptr;
}

void TagBaseTU::ReceiveRequest(TagSipMsg& req, const TagRawMsg& raw, bool claimed) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    const OaWatch watch(*this);
    lastRecv_ = raw;
    const TagNetAddr& source = raw.addr;
    if (claimed) {
        OnInvite(req, source, false);
        return;
    }
    const std::string& method = req.method;
    if (method == "INFO") {
        // Like a BYE, a digit counts only from the call's own dialog.
        if (!InDialog(req)) {
            SipLogLine("AdmitRequest", "INFO " + req.callId + " outside the dialog: 481");
            AnswerDirect(req, 481, "Call Leg Does not Exist", source);
            return;
        }
        AnswerDirect(req, 200, "OK", source);
        if (dtmf_.OnInfo(req)) NoteChange(this);   // a waiting line takes the digit at once
        return;
    }
    if (TagTransaction* t = ChooseTransaction(req)) {
        t->OnRequest(req);
        if (method == "ACK" && byeAfterAck_ && !peer_.AwaitsAck()) SendWaitingBye();
        return;
    }
    if (!AdmitRequest(req, source)) return;
    if (method == "INVITE") {
        if (req.fields.GetParam("To", "tag").empty()) {
            AnswerDirect(req, 100, "Trying", source);
            return;
        }
        SipLogLine("re-Invite", req.HasBody() ? req.Body() : std::string("Not SDP content"));
        if (isChannel_) OnInvite(req, source, true);
        return;
    }
    if (isChannel_) oa_.OnReceive(req);
    if (method != "ACK") AnswerPlainRequest(req);
}

bool TagBaseTU::ReceiveResponse(const TagSipMsg& resp, const TagRawMsg& raw) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    const OaWatch watch(*this);
    TagTransaction* t = ChooseTransaction(resp);
    if (!t) return false;
    t->OnResponse(raw.addr, resp);
    lastRecv_ = raw;
    return true;
}

void TagBaseTU::OnInvite(const TagSipMsg& invite, const TagNetAddr& source, bool candidate) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    const std::string contact = invite.fields.GetVal("Contact");
    dlg_.remoteTarget = contact.empty() ? std::string() : SplitUri(contact).uri;
    dlg_.peerAddr = source;
    if (candidate && dialog_ && invite.callId == dlg_.callId) {
        // A re-INVITE refreshes the target only: identities, tags, route set and our sequence
        // numbers stay those of the dialog.
        SipLogLine("re-Invite", "Income");
        const int refusal = invite.HasBody() ? oa_.OfferRefusal(SdpBodyOf(invite)) : 0;
        if (refusal == 0) oa_.OnReceive(invite);
        else SipLogLine("re-Invite", "offer refused with " + std::to_string(refusal));
        LogNewTransaction(true, 2, 1);
        peer_.MakeServer(invite, true);
        // RFC 3261 §14.2: a re-INVITE is answered at once, 200 with our answer to its offer
        // (RFC 3264 §8), or refused when its offer cannot be answered (RFC 3261 §21.4.26 488,
        // a body that is no SDP 400); a refusal leaves the session as it was.
        if (refusal == 0) {
            SipLogLine("TagTransaction::Make", "DoAnswer...");
            AnswerInvite(200, "OK");
        } else {
            AnswerInvite(refusal, refusal == 400 ? "Bad Request" : "Not Acceptable Here");
        }
        return;
    }
    ansCode_ = 0;
    std::string routeLines;
    if (invite.fields.GetRouteLines(true, routeLines) > 0) dlg_.routes.SetFromLines(routeLines);
    dialog_ = std::make_unique<TagSipMsg>(invite);
    dlg_.cseq = msgtext::CSeqNumber(invite);
    dlg_.rseq = 0;
    dlg_.outgoing = false;
    endFlag_ = 0;
    endTimer_.Disarm();
    takeTimer_.Arm(kTakeLimitMs);
    appAnswered_ = false;
    confirmed_ = false;
    byeAfterAck_ = false;
    byeAfterOwnAck_ = false;
    type_ = kTypeIn;
    state_ = kStInvite;
    oa_.OnReceive(invite);
    SetCallId(invite.callId);
    fromText_ = invite.fields.GetVal("From");
    toText_ = invite.fields.GetVal("To");
    LogNewTransaction(false, 1, 1);
    peer_.MakeServer(invite);
    // RFC 3261 §17.2.1: the INVITE is answered 100 at once; the application gives the rest.
    AnswerInvite(100, "Trying");
    // A body that cannot be read is refused at once, as it is in a re-INVITE.
    if (const int refusal = invite.HasBody() ? oa_.TextRefusal(oa_.peerSdp) : 0) {
        SipLogLine("Invite", "offer refused with " + std::to_string(refusal));
        AnswerInvite(refusal, refusal == 400 ? "Bad Request" : "Not Acceptable Here");
        state_ = kStRejected;
        // No line takes a call the stack refused: its channel is freed here.
        ReleaseUntaken("offer refused");
    }
}

void TagBaseTU::AnswerPlainRequest(const TagSipMsg& req) {
    // A request while the peer's INVITE waits for its answer goes to the third transaction, so
    // that the call can still be answered.
    TagTransaction& t = PeerInviteOpen() ? third_ : peer_;
    SipLogLine("CreateTransaction", req.method + (&t == &third_ ? " on the third" : " on the peer") +
                                        " transaction");
    LogNewTransaction(false, 0, &t == &third_ ? 2 : 1);
    t.MakeServer(req);
    // An UPDATE (RFC 3311) is taken without an offer of its own and leaves the dialog's
    // sequence numbers as they are; every other request advances them, a BYE ends the call.
    if (req.method != "UPDATE") OnPeerRequest(req);
    Answer(t, 200, "OK");
}

void TagBaseTU::OnPeerCancel(TagTransaction& invite, const TagSipMsg& cancel) {
    // RFC 3261 §9.2: the CANCEL gets its own 200 (on the third transaction) with the tag the
    // call's answers carry.
    const std::string tag = OwnTag();
    TagSipMsg tagged(cancel);
    if (!dlg_.outgoing && !tag.empty() && cancel.fields.GetParam("To", "tag").empty())
        tagged.fields.SetParam("To", "tag", tag);
    third_.MakeServer(tagged);
    Answer(third_, 200, "OK");
    // Once a final answer went out, the CANCEL changes nothing; else the INVITE ends with 487.
    if (&invite != &peer_ || invite.IsClient() || !invite.IsInvite() ||
        invite.State() != TagTransaction::kProceeding)
        return;
    Answer(invite, 487, "Request Terminated");
    OnCancelled();
}

// ---------------------------------------------------------------- transaction events

bool TagBaseTU::OnTxResponse(TagTransaction& t, const TagNetAddr& source, const TagSipMsg& resp,
                             TagTxAnswer what) {
    OnAnyResponse(source, resp);
    const int code = resp.statusCode;
    if (!t.IsInvite()) {
        if (what != TagTxAnswer::kFinal) return true;
        if ((code == 401 || code == 407) && OnAuthenticate(resp)) return true;
        OnNonInviteFinal(resp);
        return true;
    }
    switch (what) {
    case TagTxAnswer::kProvisional:
        return OnProvisional(resp);
    case TagTxAnswer::kFinal:
        if (code < 300) {
            OnAccepted(resp);
        } else if ((code == 401 || code == 407) && OnAuthenticate(resp)) {
            return true;   // sent again with credentials on this transaction
        } else {
            OnRejected();
        }
        break;
    case TagTxAnswer::kRepeatedFinal:
        break;
    case TagTxAnswer::kInfo:
        return true;
    }
    // RFC 3261 §13.2.2.4 (2xx) and §17.1.1.3 (other finals): every final answer to our INVITE
    // is acknowledged, a repeated one again.
    SendAck(resp);
    return true;
}

void TagBaseTU::OnTxRequest(TagTransaction& t, const TagSipMsg& req) {
    if (req.method == "CANCEL") OnPeerCancel(t, req);
}

void TagBaseTU::OnTxTimeout(TagTransaction& t) {
    if (t.AwaitsAck())
        OnAckTimeout();
    else if (!t.IsClient() && t.IsInvite() == TagTransaction::kReinvite)
        // The refusal of a re-INVITE ends nothing but that exchange (RFC 3261 §14.2).
        SipLogLine("OnFail()", "refused re-INVITE never acknowledged, the call goes on");
    else
        OnFail();
}

void TagBaseTU::OnTxTransportError(TagTransaction& /*t*/, int /*result*/) {
    // Nothing ends here: the message is repeated on schedule and the time-out ends the exchange
    // when no repeat gets through. RFC 3261 §17.1.4 ends the transaction at once; this stack
    // has always treated a refused send like a lost datagram.
}

void TagBaseTU::OnTxTerminated(TagTransaction& /*t*/) {}

// ---------------------------------------------------------------- transaction side

int TagBaseTU::Answer(TagTransaction& t, int code, const std::string& reason) {
    TagSipMsg* request = t.RequestToAnswer();
    if (!request) return -1;
    std::string sdp;
    if (code != 100 && code < 300) {
        oa_.OnSendAnswer(*request, code);
        sdp = oa_.pendingSdp;
    }
    TagRawMsg out;
    const int r = MakeAnswer(host_.StackInfo(), index_, *request, code, reason, sdp, out, &dlg_);
    out.addr = dlg_.peerAddr;
    if (t.SendResponse(code, out) != 0) return -1;
    return r;
}

int TagBaseTU::AnswerInvite(int code, const std::string& reason) {
    if (!peer_.IsInvite() || peer_.IsClient() || !peer_.Request()) {
        SipLogLine("DoAnswer", "!isInvite || isClient");
        return -1;
    }
    if (Answer(peer_, code, reason) < 0) return -1;
    // The tag the answer gave the INVITE's To is ours in the dialog.
    SetOwnTag(peer_.Request()->fields.GetParam("To", "tag"));
    return 0;
}

int TagBaseTU::AnswerDirect(TagSipMsg& request, int code, const std::string& reason,
                            const TagNetAddr& to) {
    return host_.SendDirectAnswer(to, request, code, reason);
}

void TagBaseTU::SetDialogToTag(const std::string& tag) {
    if (dialog_ && !tag.empty()) dialog_->fields.SetParam("To", "tag", tag);
}

void TagBaseTU::SetOwnTag(const std::string& tag) {
    // Our tag sits in the To of an incoming call's INVITE; an outgoing call's To holds the
    // peer's tag and keeps it.
    if (!dlg_.outgoing) SetDialogToTag(tag);
}

bool TagBaseTU::IsOtherFork(const TagSipMsg& resp) const {
    if (!dlg_.outgoing || !confirmed_ || !dialog_ || resp.statusCode < 200 || resp.statusCode >= 300)
        return false;
    const std::string tag = resp.fields.GetParam("To", "tag");
    return !tag.empty() && tag != dialog_->fields.GetParam("To", "tag") &&
           msgtext::CSeqNumber(resp) == msgtext::CSeqNumber(*dialog_) && Has(resp.fields.GetRaw("CSeq"), "INVITE");
}

void TagBaseTU::EndOtherFork(const TagNetAddr& source, const TagSipMsg& resp) {
    // RFC 3261 §13.2.2.4: every 2xx of a forked INVITE is acknowledged; a dialog beyond the one
    // the call keeps is ended with a BYE at once. It is built on a copy of the dialog values
    // (its own To tag, target and route set); a repeated 2xx of that fork gets both again.
    SipLogLine("OnAnyResponse", "another fork answered 2xx, ACK and BYE, callid=" + dlg_.callId);
    TagDialogData fork = dlg_;
    fork.peerAddr = source;
    const std::string contact = resp.fields.GetVal("Contact");
    if (!contact.empty()) fork.remoteTarget = SplitUri(contact).uri;
    fork.routes.Clear();
    std::string lines;
    if (resp.fields.GetRouteLines(false, lines) > 0) fork.routes.SetFromLines(lines);
    TagSipMsg invite(*dialog_);
    invite.fields.SetParam("To", "tag", resp.fields.GetParam("To", "tag"));
    TagRawMsg ack;
    MakeAck(host_.StackInfo(), fork, invite, resp, "", ack);
    Transmit(ack);
    TagRawMsg bye;
    MakeBye(host_.StackInfo(), fork, invite, bye);
    Transmit(bye);
}

void TagBaseTU::OnAnyResponse(const TagNetAddr& source, const TagSipMsg& resp) {
    if (IsOtherFork(resp)) {
        EndOtherFork(source, resp);
        return;
    }
    dlg_.peerAddr = source;
    oa_.OnReceive(resp);
    const std::string contact = resp.fields.GetVal("Contact");
    if (!contact.empty()) dlg_.remoteTarget = SplitUri(contact).uri;
    ansCode_ = resp.statusCode;
}

bool TagBaseTU::OnProvisional(const TagSipMsg& resp) {
    // RFC 3262 §4: a reliable provisional answer is taken (and acknowledged with PRACK) once per
    // RSeq; a repeat or an older one is dropped whole, as is one whose RSeq cannot be read.
    if (resp.fields.GetVal("Require") == "100rel") {
        uint32_t rseq = 0;
        if (!msgtext::ReadSeqNumber(resp.fields.GetVal("RSeq"), rseq) || rseq == 0) {
            SipLogLine("OnResponse", "RSeq out of range, answer dropped");
            return false;
        }
        if (rseq <= dlg_.rseq) return false;
        dlg_.rseq = rseq;
        SendPrack(resp);
    }
    if (type_ != kTypeOut) return true;
    state_ = kStRinging;
    if (resp.statusCode <= 100) return true;
    SetDialogToTag(resp.fields.GetParam("To", "tag"));
    std::string lines;
    if (resp.fields.GetRouteLines(false, lines) > 0) dlg_.routes.SetFromLines(lines);
    return true;
}

void TagBaseTU::OnAccepted(const TagSipMsg& resp) {
    if (type_ != kTypeOut) return;
    confirmed_ = true;
    if (state_ == kStCancelled) {
        // RFC 3261 §9.1: our CANCEL crossed the callee's 2xx. The call we gave up is acknowledged
        // and then ended with a BYE; the application still sees it cancelled.
        SipLogLine("OnAccepted()", "2xx crossed our CANCEL: ACK, then BYE, callid=" + dlg_.callId);
        byeAfterOwnAck_ = true;
    } else {
        state_ = kStConnected;
    }
    // The dialog's To tag comes with the 2xx when no provisional answer carried it.
    SetDialogToTag(resp.fields.GetParam("To", "tag"));
    std::string lines;
    if (resp.fields.GetRouteLines(false, lines) > 0) dlg_.routes.SetFromLines(lines);
}

void TagBaseTU::OnRejected() {
    if (type_ == kTypeOut && state_ != kStCancelled) state_ = kStRejected;
}

void TagBaseTU::OnCancelled() {
    if (type_ != kTypeIn) return;
    state_ = kStCancelled;
    ReleaseUntaken("cancelled");
}

void TagBaseTU::OnPeerRequest(const TagSipMsg& req) {
    dlg_.cseq = msgtext::CSeqNumber(req);
    if (req.method == "BYE") state_ = kStPeerBye;
}

void TagBaseTU::OnNonInviteFinal(const TagSipMsg& resp) {
    endTimer_.Disarm();
    if (account_) account_->OnFinal(resp);
}

void TagBaseTU::OnAckTimeout() {
    // The peer never acknowledged our 2xx: the dialog stands but the session is over, so it is
    // ended with a BYE (RFC 3261 §13.3.1.4), and the application sees the call fail.
    SipLogLine("OnAckTimeout()", "no ACK for the 200, BYE, callid=" + dlg_.callId);
    if (byeAfterAck_)
        SendWaitingBye();
    else if (state_ == kStConnected && dialog_)
        SendBye();
    OnFail();
}

void TagBaseTU::OnFail() {
    if (account_) account_->OnTimeout();
    if (type_ == kTypeOut || type_ == kTypeIn) state_ = kStFailed;
}

bool TagBaseTU::OnAuthenticate(const TagSipMsg& resp) {
    if (account_) return account_->OnChallenge(resp);
    // A channel answers a challenge to its INVITE, or to its MESSAGE by account, with the
    // credentials of its account.
    const bool im = imByAccount_ && dialog_ && dialog_->method == "MESSAGE";
    if (!hasCredentials_ || !dialog_ || !dlg_.outgoing || (dialog_->method != "INVITE" && !im) ||
        msgtext::CSeqNumber(resp) != msgtext::CSeqNumber(*dialog_))
        return false;
    int r = 0;
    const std::string text =
        ResendWithCredentials(resp, *dialog_, credentials_, digest_,
                              MakeBranch(static_cast<unsigned>(index_), host_.StackInfo().localIp), &r);
    if (text.empty()) {
        SipLogLine("OnAuthChallenge", dlg_.callId + (r == TagDigestClient::kRefused
                                                         ? ": credentials refused"
                                                         : ": no usable challenge"));
        return false;
    }
    if (!im) SendAck(resp);
    TagRawMsg out(client_.LastSent().addr, text.data(), static_cast<int>(text.size()));
    dialog_ = std::make_unique<TagSipMsg>(out.Data(), out.Length(), plat::GetTickCount());
    dlg_.cseq = msgtext::CSeqNumber(*dialog_);
    if (im) {
        client_.StartRequest(out);
        return true;
    }
    // The ACK of the 2xx carries the same credentials.
    dialog_->fields.GetLines(digest_.HeaderName(), dlg_.authLine);
    LogNewTransaction(false, 1, 0);
    client_.Make(*dialog_, out);
    return true;
}

int TagBaseTU::SendAck(const TagSipMsg& resp) {
    if (!dialog_) return -1;
    // A 2xx's ACK carries our answer when the INVITE went without an offer (RFC 3264 §5).
    std::string sdp;
    if (resp.statusCode >= 200 && resp.statusCode < 300) {
        oa_.OnSendRequest("ACK", oa_.localSdp);
        sdp = oa_.pendingSdp;
    }
    if (IsOtherFork(resp)) return 0;   // acknowledged with its BYE already
    TagRawMsg out;
    MakeAck(host_.StackInfo(), dlg_, *dialog_, resp, sdp, out);
    const int r = Transmit(out);
    if (byeAfterOwnAck_ && resp.statusCode >= 200 && resp.statusCode < 300) {
        byeAfterOwnAck_ = false;
        SendBye();
        if (endFlag_) endTimer_.Arm(kEndPhase);
    }
    return r;
}

int TagBaseTU::SendPrack(const TagSipMsg& resp) {
    if (!dialog_) return -1;
    TagRawMsg out;
    MakePrack(host_.StackInfo(), dlg_, *dialog_, resp, out);
    third_.StartRequest(out);
    return 0;
}

void TagBaseTU::ReleaseCallCopies() {
    // An idle user is never handed a message of its earlier call (only a new INVITE claims it,
    // and OnInvite or StartCall set everything up again), so the copies of that call's messages
    // go now: a channel's users are kept until the stack stops, and each one holding its last
    // call's INVITE and its transactions' messages made resident memory climb with every user
    // that ever carried a call. The last datagram received stays: GetPeerMsg reads it after the
    // call. Done before the type shows idle, so no new claim overlaps it.
    dialog_.reset();
    client_.Forget();
    peer_.Forget();
    third_.Forget();
    oa_.DropPeerRead();
}

bool TagBaseTU::HoldsCallCopies() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return dialog_ || client_.Request() || peer_.Request() || third_.Request() ||
           client_.LastSent().HeapBytes() != 0 || peer_.LastSent().HeapBytes() != 0 ||
           third_.LastSent().HeapBytes() != 0 || oa_.HoldsPeerRead();
}

bool TagBaseTU::Tick() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (type_ == kTypeIdle) {
        endFlag_ = 0;
        return false;
    }
    dtmf_.Purge();
    if (account_) account_->Tick();
    if (endFlag_ && !byeAfterAck_ && (!endTimer_.IsArmed() || endTimer_.Expired())) {
        endTimer_.Disarm();
        ReleaseCallCopies();
        type_ = kTypeIdle;
        state_ = kStIdle;
        endFlag_ = 0;
        return false;
    }
    TickTakeLimit();
    // A transaction of an earlier call on this user neither repeats nor times out.
    for (TagTransaction* t : {&client_, &peer_, &third_}) t->Tick(t->CallId() == dlg_.callId);
    return type_ != kTypeIdle;
}
