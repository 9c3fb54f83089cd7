#include "SipCall.h"

#include "Clock.h"
#include "ConfRooms.h"
#include "EngineText.h"
#include "SipLineIo.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {
// A peer media address that filled the stack's 20-byte buffer may have been cut.
constexpr size_t kMaxPeerIp = 18;
constexpr int kRejectUnacceptable = 488;
// A line waiting for a call is woken by every change of its channel, by a stop, a reload and a
// hang-up request; it also looks at its channel this often by itself, a safety net only: a
// thousand waiting lines that looked every few seconds would keep a processor busy between them.
constexpr int kIdleLookMs = 60000;
// The media channel cannot be opened (no RTP port, no descriptor): the call cannot be served now.
constexpr int kRejectUnavailable = 503;
// The address a channel of a peer that takes no audio yet is started with (RFC 3264 §8.4).
constexpr char kNoPeer[] = "0.0.0.0";
}  // namespace

bool TagSdpType::Changed(const std::string& newIp, int newPort, int newPayload) {
    if (newIp == ip && newPort == port && newPayload == payload) return false;
    ip = newIp;
    port = newPort;
    payload = newPayload;
    return true;
}

TagSipCall::TagSipCall(int index, int global, const std::string& localAddr, int rtpBasePort, TagHbCard* card,
                       SipLineIo* io)
    : TagSipLineOps(global, index + 1, card),
      io_(io ? *io : RealSipLineIo()),
      index_(index),
      localAddr_(localAddr),
      rtpPort_(rtpBasePort + 2 * index) {}

TagSipCall::~TagSipCall() {
    SetStop(true);
    StopPlay();
    Hangup();
    if (media_) EndChannel();
}

void TagSipCall::RequestHangup() {
    hangupRequest_.store(true);
    Wake();
}

uint64_t TagSipCall::WakeMark() const { return io_.ChangeMark(SipChannel()); }
void TagSipCall::SleepUntilWake(uint64_t mark, int ms) const { io_.WaitChange(SipChannel(), mark, ms); }
void TagSipCall::Wake() { io_.Wake(SipChannel()); }

void TagSipCall::LogF(const char* fmt, ...) {
    char buf[1200];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    Log(buf);
}

void TagSipCall::Sleep(int ms) { plat::SleepMs(ms); }

// ---------------------------------------------------------------- state and offer/answer

int TagSipCall::UpdateState() {
    const int ct = io_.CallType(SipChannel());
    const int st = (ct == 1 || ct == 2) ? io_.ChannelState(SipChannel()) : 0;
    if (ct != callType_.load() || st != chState_.load()) LogF("ct=%d, chState=%d, mCallid=%d", ct, st, SipChannel());
    callType_ = ct;
    chState_ = st;
    ProcOfferAnswer();
    return st;
}

int TagSipCall::ProcOfferAnswer() {
    int newFlag = 0;
    const int st = io_.OaState(SipChannel(), newFlag);
    if (st == lastOa_ && newFlag == 0) return 0;
    lastOa_ = st;
    LogF("get_call_oa_state(mCallid=%d) : st=%d, newFlag=%d", SipChannel(), st, newFlag);
    switch (st) {
    case 1: {
        const std::string offer = io_.InitOffer(localAddr_, rtpPort_, -1);
        if (io_.ProvideOffer(SipChannel(), offer) == 0) sdpProvided_ = true;
        return 0;
    }
    case 2:
        return -1;
    case 3: {
        std::string answer;
        const int len = io_.SdpAnswer(localAddr_, rtpPort_, io_.PeerSdp(SipChannel()), answer);
        if (len < 1) {
            LogF("sip_get_sdp_answer(callid=%d) err: len=%d", SipChannel(), len);
            refuseCode_ = kRejectUnacceptable;
            return -1;
        }
        const int r = io_.ProvideAnswer(SipChannel(), answer);
        LogF("sip_call_provider_answer_sdp(callid=%d): %d", SipChannel(), r);
        sdpProvided_ = true;
        return 0;
    }
    case 4:
        if (newFlag == 0) return 0;
        io_.ClearOaNewFlag(SipChannel());
        sdpProvided_ = false;
        return StartNewChannel();
    default:
        return 0;
    }
}

int TagSipCall::StartNewChannel() {
    int payload = -1, port = 0, te = 101;
    std::string ip;
    io_.PeerMedia(SipChannel(), payload, ip, port, te);
    LogF("sip_call_get_peermedia: type=%d, ip=%s, port=%d", payload, ip.c_str(), port);
    if (port == 0 && media_) {
        // The peer stopped its audio (port 0 or inactive): the call, its plays and links go on,
        // only nothing is sent until it offers audio again.
        if (!held_) LogF("the peer takes no audio: sending stopped (%d)", io_.ChannelSetSending(media_, false));
        held_ = true;
        return 0;
    }
    if (port == 0 && payload != -1) {
        // A call that starts on hold (address 0.0.0.0, sendonly or inactive): its channel runs
        // without a peer, so prompts play at their pace, and sends nothing until the peer names
        // an address that takes audio.
        Log("the peer takes no audio yet: media runs without sending");
        if (OpenChannel(payload, kNoPeer, 0, te) != 0) return MediaFailed();
        LogF("held from the start: sending stopped (%d)", io_.ChannelSetSending(media_, false));
        peer_.Changed(kNoPeer, 0, payload);
        held_ = true;
        return 0;
    }
    if (payload == -1 || port == 0) {
        Log("mediatype==-1 || mediaPort==0, err");
        return -1;
    }
    if (ip.size() > kMaxPeerIp) {
        LogF("peer media ip too long (%zu), refused", ip.size());
        refuseCode_ = kRejectUnacceptable;
        return -1;
    }
    if (media_ && peer_.port == 0 && peer_.payload == payload) {
        // The first address of a call held from its start: the running channel sends there, as
        // a call held later resumes; its plays go on.
        const int r = io_.ChannelSetRemote(media_, ip, port);
        if (r == 0) {
            LogF("the peer takes audio at %s:%d: sending resumed (%d)", ip.c_str(), port,
                 io_.ChannelSetSending(media_, true));
            peer_.Changed(ip, port, payload);
            held_ = false;
            return 0;
        }
        LogF("ms_channel_set_remote(%s:%d)=%d: a new channel", ip.c_str(), port, r);
    }
    if (!peer_.Changed(ip, port, payload)) {
        if (held_) LogF("the peer takes audio again: sending resumed (%d)", io_.ChannelSetSending(media_, true));
        held_ = false;
        Log(GbkText("peerSdp 相同."));
        return 0;
    }
    held_ = false;
    mediaUp_ = false;
    Log("startNewChannel()...");
    StopPlay();
    LogF("session=%d...", static_cast<int>(reinterpret_cast<intptr_t>(session_)));
    if (session_) UnlinkAll();
    if (media_) {
        NameConfCtrl().ExitAll(*this);
        UnhookMedia();
        io_.ChannelStop(media_);
        io_.ChannelDestroy(media_);
        SetMediaChannel(nullptr);
    }
    if (OpenChannel(payload, ip, port, te) != 0) return MediaFailed();
    Log("startNewChannel() Ok");
    return 0;
}

int TagSipCall::OpenChannel(int payload, const std::string& ip, int port, int te) {
    void* ch = nullptr;
    if (io_.ChannelCreate(ch) != 0 || !ch) {
        Log("ms_channel_create() err");
        return -1;
    }
    std::string sipPeer;
    if (io_.ChannelFollowSipPeer(ch, SipChannel(), sipPeer) != 0)
        LogF("the SIP peer's address %s is no IPv4 address: RTP is followed on the SDP's IP only", sipPeer.c_str());
    const int r = io_.ChannelStart(ch, payload, rtpPort_, ip, port, te);
    if (r != 0) {
        Log("ms_channel_start() err");
        io_.ChannelDestroy(ch);
        return -1;
    }
    SetMediaChannel(ch);
    HookMedia();
    LogF("ms_channel_start(mChannel=%d, mediatype=%d, mRtpPort=%d, mediaIp=%s, mediaPort=%d): 0", mChannel, payload,
         rtpPort_, ip.c_str(), port);
    mediaUp_ = true;
    return 0;
}

int TagSipCall::MediaFailed() {
    // A call not answered yet is refused rather than answered without audio; the peer media is
    // forgotten so that a later offer tries again.
    peer_.Reset();
    if (refuseCode_ == 0) refuseCode_ = kRejectUnavailable;
    return -1;
}

void TagSipCall::SetMediaChannel(void* ch) {
    media_ = ch;
    mChannel = MediaHandleInt(ch);
    channelShared_.store(mChannel);
}

void TagSipCall::HookMedia() { mediaHooked_ = media_ && io_.ChannelNotify(media_, SipChannel()) == 0; }

void TagSipCall::UnhookMedia() {
    if (mediaHooked_) io_.ChannelNotify(media_, 0);
    mediaHooked_ = false;
}

int TagSipCall::LookMs(int pollMs) const {
    if (!mediaHooked_ || session_ || recorder_) return pollMs;
    // Only a safety net: what the wait watches is announced.
    constexpr int64_t kSafetyLookMs = 1000;
    int64_t ms = kSafetyLookMs;
    if (maxTalkTime > 0 && CallState() == 1) {
        // The call ends once the wall clock's second passes the talk time.
        const int64_t end = (talkStartTime + maxTalkTime + 1) * 1000;
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        ms = std::clamp<int64_t>(end - now, 1, ms);
    }
    return static_cast<int>(ms);
}

void TagSipCall::DropRecorder() {
    if (!recorder_) return;
    LogF("ms_recording_stop(mhRecording=%p)=%d", recorder_, io_.RecStop(recorder_));
    LogF("ms_recording_destory(mhRecording=%p)=%d", recorder_, io_.RecDestroy(recorder_));
    recorder_ = nullptr;
    recLimit_ = 0;
}

void TagSipCall::EndChannel() {
    mediaUp_ = false;
    Log("endChannel()...");
    if (player_) {
        LogF("ms_playing_stop(mhPlaying=%p): %d", player_, io_.PlayStop(player_));
        LogF("ms_playing_destory(mhPlaying=%p): %d", player_, io_.PlayDestroy(player_));
        player_ = nullptr;
    }
    DropRecorder();
    UnlinkAll();
    if (media_) {
        NameConfCtrl().ExitAll(*this);
        UnhookMedia();
        const int s = io_.ChannelStop(media_);
        Log("ms_channel_destory()...");
        const int d = io_.ChannelDestroy(media_);
        LogF("ms_channel_stop(mChannel=%d): %d, ms_channel_destory(): %d", mChannel, s, d);
        SetMediaChannel(nullptr);
    }
    Log("endChannel().");
}

int TagSipCall::EndCall() {
    EndChannel();
    const int r = io_.End(SipChannel());
    LogF("sip_call_end(callid=%d): %d", SipChannel(), r);
    peer_.Reset();
    refuseCode_ = 0;
    held_ = false;
    lastOa_ = -1;
    return r;
}

// ---------------------------------------------------------------- incoming calls

void TagSipCall::TakeAddresses() {
    callerId = io_.PeerAddr(SipChannel()).substr(0, 300);
    calleeId = io_.MyAddr(SipChannel()).substr(0, 300);
    LogF("Caller: %s, Called: %s", callerId.c_str(), calleeId.c_str());
}

int TagSipCall::SetRecvSigData(const char* data, int len) {
    if (len > 300) return -2;
    if (len < 0) len = 0;
    sigRawData.assign(data, static_cast<size_t>(len));
    rawRecvLen = len;
    return len;
}

int TagSipCall::IsRinging(std::string& caller, std::string& callee) {
    const int st = UpdateState();
    if (callType_ != 2 || st == 1) cancelHandled_ = false;   // a new call may end unanswered
    if (callType_ == 2) {
        if (st == 1) {
            const std::string chText = std::to_string(SipChannel());
            SetRecvSigData(chText.data(), static_cast<int>(chText.size()));
            TakeAddresses();
            SetCallState(6);
            Log("ConnStat = CONNSTAT_RINGS.");
            GetCallerId(caller);
            GetCalleeId(callee);
            ClearKeys();
            notAlerted_ = true;
            outgoing_ = false;
            cancelHandled_ = false;
            links_.clear();
            return 1;
        }
        // Ended (cancelled, refused by the stack, failed) before this line took it.
        if (CallOver(st) && !cancelHandled_) {
            cancelHandled_ = true;
            LogF("incoming call ended before it was taken (chState=%d)", st);
            EndCall();
        }
    }
    notAlerted_ = false;
    return 0;
}

int TagSipCall::SendProvisional(int code) {
    const int r = io_.Provisional(SipChannel(), code);
    LogF("sip_call_provisional(callid=%d, code=%d)=%d", SipChannel(), code, r);
    return r;
}

int TagSipCall::RejectCall(int code) {
    const int r = io_.Reject(SipChannel(), code);
    LogF("rejectCall(callid=%d, code=%d)=%d", SipChannel(), code, r);
    return r;
}

void TagSipCall::SetConnected() {
    SetCallState(1);
    talkStartTime = static_cast<long long>(std::time(nullptr));
}

int TagSipCall::SetCharge(int) {
    if (!notAlerted_) return 0;
    notAlerted_ = false;
    confClosed = 0;
    const int code = (hangupCause >= 181 && hangupCause <= 199) ? hangupCause : 180;
    const int r = SendProvisional(code);
    ProcOfferAnswer();
    if (dialOn1 != 0) SetConnected();
    return r;
}

bool TagSipCall::CallOver(int st) const { return callType_ == 0 || st == 3 || st >= 5; }

bool TagSipCall::WaitState(int wanted, int seconds) {
    const int64_t start = plat::NowMs();
    for (;;) {
        // The stack announces each change of the channel: the wait ends as soon as it comes.
        const uint64_t mark = WakeMark();
        if (IsStopped()) return false;
        const int st = UpdateState();
        if (st == wanted) return true;
        if (CallOver(st)) return false;
        if (plat::NowMs() - start > int64_t(seconds) * 1000) return false;
        WaitWake(mark, 120);
    }
}

void TagSipCall::Refuse() {
    const int code = refuseCode_;
    const int r = RejectCall(code);
    LogF("media refused: rejectCall(%d)=%d", code, r);
    EndCall();
    SetCallState(2);
}

void TagSipCall::Dropped() {
    Log("the call ended before it was answered");
    StopPlay();
    EndCall();
    SetCallState(2);
}

int TagSipCall::Answer(int) {
    if (refuseCode_ && CallState() != 2) {
        Refuse();
        return -1;
    }
    if (!WaitState(2, 20)) {
        const int st = UpdateState();
        const int cs = CallState();
        if (CallOver(st) && cs != 0 && cs != 1 && cs != 6) {
            // No call to answer: the line stays as it was (a hang-up here would run the flow's
            // hang-up handler for a call that never was).
            Log("Answer: no call");
        } else if (CallOver(st)) {
            Dropped();
        } else if (callType_ == 2 && (st == 1 || st == 2)) {
            // Stopped (the line's flow ends or reloads) or never alerted: an incoming call that
            // is still unanswered gets its final answer here, so that the caller is not left
            // ringing.
            Log("answer given up: the call is rejected");
            SetCallState(6);
            Hangup();
        }
        return -1;
    }
    if (refuseCode_) {
        Refuse();
        return -1;
    }
    const int r = io_.Accept(SipChannel());
    LogF("sip_call_accept(callid=%d): %d", SipChannel(), r);
    if (r != 0 && CallOver(UpdateState())) {
        Dropped();
        return -1;
    }
    SetConnected();
    for (int i = 0; i < 36 && !IsStopped(); ++i) {
        UpdateState();
        Sleep(20);
    }
    if (media_) io_.ChannelReset(media_);
    return r;
}

int TagSipCall::WaitRing(int rings) {
    ClearKeys();
    if (rings < 1) return -1;
    std::string caller, callee;
    for (;;) {
        // Marked before the looks, so that a change during them ends the wait below at once.
        const uint64_t mark = WakeMark();
        if (IsStopped()) break;
        if (hangupRequest_.exchange(false)) Log("hang-up request while idle ignored");
        if (IsRinging(caller, callee) == 1) {
            notAlerted_ = true;
            SetConnected();
            SetCharge(0);
            // A call that ended or was refused before its answer: back to waiting.
            if (Answer(0) == 0) break;
            ClearKeys();
            continue;
        }
        WaitWake(mark, kIdleLookMs);
    }
    ClearKeys();
    return 0;
}

int TagSipCall::IsRings(int rings) {
    if (rings <= 0) return 0;
    std::string caller, callee;
    if (IsRinging(caller, callee) != 1) return 0;
    TakeAddresses();
    notAlerted_ = true;
    SetConnected();
    SetCharge(0);
    Answer(0);
    ClearKeys();
    return 1;
}

// ---------------------------------------------------------------- supervision and hang-up

int TagSipCall::PollState() {
    TagLineCall::PollState();
    if (hangupRequest_.exchange(false)) {
        Log("hang-up requested");
        Hangup();
        return 0;
    }
    const int s = UpdateState();
    if ((callType_ == 1 || callType_ == 2) && s == 4) {
        if (loopPlaying && CheckPlayEnd() > 0) {
            StartLoopPlay(loopFile, 0);
        }
        if (recorder_) {
            int len = 0;
            io_.RecLength(recorder_, len);
            if (len > recLimit_) DropRecorder();
        }
        return 1;
    }
    const int cs = CallState();
    if ((cs == 1 || cs == 6) && (callType_ == 0 || s == 0 || s == 3 || (s >= 5 && s <= 9))) {
        Log("state end:");
        Hangup();
        return 0;
    }
    return cs == 1 ? 1 : 0;
}

void TagSipCall::SetTakesCalls(bool on) {
    const int r = io_.TakeCalls(SipChannel(), on);
    LogF("sip_channel_take_calls(callid=%d, %d): %d", SipChannel(), on ? 1 : 0, r);
}

void TagSipCall::SendBye() {
    const int r = io_.Bye(SipChannel());
    LogF("sip_call_bye(callid=%d): %d", SipChannel(), r);
    WaitState(7, 10);
}

void TagSipCall::Hangup() {
    const int cs = CallState();
    if (cs == 2 || cs == 11 || cs == 12 || cs == -1) return;
    Log("Hangup...");
    callerId.clear();
    calleeId.clear();
    SetFirstCalleeId("", 0);
    if (outgoing_) StopOutCall();
    StopPlay();
    UpdateState();
    if (CallState() == 6) {
        const int code = (hangupCause >= 300 && hangupCause <= 999) ? hangupCause : 486;
        const int r = RejectCall(code);
        LogF("Hangup: rejectCall(486)=%d", r);
    } else if ((callType_ == 1 || callType_ == 2) && chState_ == 4) {
        SendBye();
    }
    UpdateState();
    EndCall();
    SetCallState(2);
    links_.clear();
    Log("Hangup.");
}

// ---------------------------------------------------------------- identities and settings

void TagSipCall::SetCallerId(const std::string& id) {
    presentCallerId = id;
    if (!id.empty()) LogF("SetCallerId(%s).", id.c_str());
}

void TagSipCall::SetFirstCalleeId(const std::string& id, int value) {
    firstCalleeId = id;
    firstCalleeValue = value;
    if (!id.empty()) LogF("SetFirstCalleeId(%s).", id.c_str());
}

int TagSipCall::GetCallerId(std::string& out) {
    out = callerId;
    return 0;
}

int TagSipCall::GetCalleeId(std::string& out) {
    out = calleeId;
    return 0;
}

int TagSipCall::GetFirstCalleeId(std::string& out) {
    out.clear();
    return 0;
}

int TagSipCall::SipSetRtpAddr(const std::string& addr, int port, const std::string& payload) {
    std::string host = addr.substr(0, addr.find(':'));
    const bool isNew = !addr.empty() && host != localAddr_;
    if (!addr.empty()) localAddr_ = host;
    if (port != 0) rtpPort_ = port;
    offerPayload_ = payload.empty() ? -1 : std::atoi(payload.c_str());
    if (isNew && CallState() == 6) {
        std::string answer;
        if (io_.SdpAnswer(localAddr_, rtpPort_, io_.PeerSdp(SipChannel()), answer) > 0) {
            io_.ProvideAnswer(SipChannel(), answer);
            LogF("SipSetRtpAddr and sip_call_provider_answer_sdp(callid=%d)", SipChannel());
        }
    }
    return 0;
}

int TagSipCall::SipGetPeerMsg(std::string& addr, std::string& msg, int size) {
    return io_.PeerMsg(SipChannel(), addr, msg, size);
}

int TagSipCall::SipGetRtpCount(int& received, int& sent) {
    received = sent = 0;
    if (!media_) return -1;
    return io_.RecvSendCount(media_, received, sent);
}

int TagSipCall::SetSigParaText(int type, const std::string& text) {
    const int r = io_.SetDialExText(SipChannel(), text);
    if (r == -2) {
        // The text in one log line: its line ends shown as \r and \n.
        std::string shown;
        for (const char c : text.substr(0, 200)) shown += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
        LogF("SetSigPara(%d, \"%s\"): refused, a line is not a header field (name: value) or is Content-Length",
             type, shown.c_str());
    }
    return r;
}
