/*
 * Answers a line's questions about one SIP channel from a small call state and a clock, and passes
 * other channels on to SipLineIo. The state moves from kTalking to kByeSent by Bye, and to kEnded
 * by End; the caller's hang-up is no state of its own but follows from the time set by
 * StartHangupClock. Calls that create media objects first start the media engine, which the
 * destructor shuts down.
 */
#include "ToolSipIo.h"

#include "Clock.h"
#include "HbrMediaApi.h"
#include "UdpBindProbe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* kLoopback = "127.0.0.1";
// The call's audio: PCMA, telephone events on 101.
constexpr int kPayloadPcma = 8;
constexpr int kTelephoneEvent = 101;

// A UDP socket bound to a port of 127.0.0.1 the system picks: its descriptor and port, or -1.
int BindLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, kLoopback, &sa.sin_addr);
    socklen_t len = sizeof sa;
    // The port in sa is 0, so bind lets the system choose, and getsockname then writes the chosen
    // port back into sa.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(sa.sin_port);
    return fd;
}

// An even port of 127.0.0.1 that is free with the odd one above it (RTP and RTCP), or 0.
int FreePortPair() {
    // Twenty attempts, as the neighbour of a free port may be taken; failing to get a socket at
    // all ends the search at once.
    for (int tries = 0; tries < 20; ++tries) {
        int port = 0;
        const int fd = BindLoopback(port);
        if (fd < 0) return 0;
        ::close(fd);
        // Clearing the lowest bit gives the even port of the pair: 40001 becomes 40000, and 40000
        // and 40001 are probed. The socket above is closed first because its port is one of the
        // two.
        const int even = port & ~1;
        if (even > 0 && UdpBindProblem(kLoopback, even).empty() && UdpBindProblem(kLoopback, even + 1).empty())
            return even;
    }
    return 0;
}

}  // namespace

// A negative time means no call, and no ports are set up. Zero is a call whose hang-up is due as
// soon as the clock starts.
ToolSipIo::ToolSipIo(int sipChannel, int64_t hangupAfterMs)
    : ch_(sipChannel),
      hangupAfter_(hangupAfterMs),
      call_(hangupAfterMs >= 0 ? Call::kTalking : Call::kNone),
      mediaNews_(hangupAfterMs >= 0) {
    if (hangupAfterMs < 0) return;
    // This socket stays open so that the port remains ours, while the RTP pair is only probed and
    // left free for the line to bind.
    sinkFd_ = BindLoopback(sinkPort_);
    rtpPort_ = FreePortPair();
}

ToolSipIo::~ToolSipIo() {
    if (mediaStarted_) ms_exit();
    if (sinkFd_ >= 0) ::close(sinkFd_);
}

bool ToolSipIo::CallOn() const {
    // Loaded once, so both comparisons see the same state even if another thread changes it in
    // between.
    const Call c = call_.load();
    return c == Call::kTalking || c == Call::kByeSent;
}

void ToolSipIo::StartHangupClock() {
    if (hangupAfter_ >= 0) hangupAt_ = plat::NowMs() + hangupAfter_;
}

bool ToolSipIo::HangupDue() const { return plat::NowMs() >= hangupAt_.load(); }

void ToolSipIo::AnnounceHangup() {
    // The exchange comes last, so the flag is used up only when the hang-up is really due, and
    // repeated calls wake the line once.
    if (call_.load() == Call::kTalking && HangupDue() && !announced_.exchange(true)) Wake(ch_);
}

int ToolSipIo::CallType(int ch) {
    if (!Mine(ch)) return SipLineIo::CallType(ch);
    return CallOn() ? 2 : 0;
}

int ToolSipIo::ChannelState(int ch) {
    if (!Mine(ch)) return SipLineIo::ChannelState(ch);
    switch (call_.load()) {
    case Call::kTalking:
        // The state stays kTalking after the caller hangs up, so CallOn remains true until the
        // line calls End.
        return HangupDue() ? 6 : 4;   // connected; the peer hung up
    case Call::kByeSent:
        return 7;
    default:
        return 0;
    }
}

int ToolSipIo::OaState(int ch, int& newFlag) {
    if (!Mine(ch)) return SipLineIo::OaState(ch, newFlag);
    newFlag = 0;
    if (!CallOn()) return 0;
    // Reading does not use up the flag; it stays 1 until ClearOaNewFlag.
    newFlag = mediaNews_ ? 1 : 0;
    return 4;   // negotiated
}

void ToolSipIo::ClearOaNewFlag(int ch) {
    if (Mine(ch)) mediaNews_ = false;
    else SipLineIo::ClearOaNewFlag(ch);
}

int ToolSipIo::PeerMedia(int ch, int& payload, std::string& ip, int& port, int& telephoneEvent) {
    // Without a call even the line's own channel goes to the base class here.
    if (!Mine(ch) || !CallOn()) return SipLineIo::PeerMedia(ch, payload, ip, port, telephoneEvent);
    payload = kPayloadPcma;
    ip = kLoopback;
    port = sinkPort_;
    telephoneEvent = kTelephoneEvent;
    return 0;
}

// A running stack's channel that holds no message gives an empty address and message.
int ToolSipIo::PeerMsg(int ch, std::string& addr, std::string& msg, int size) {
    if (!Mine(ch)) return SipLineIo::PeerMsg(ch, addr, msg, size);
    addr.clear();
    msg.clear();
    return 0;
}

int ToolSipIo::Bye(int ch) {
    if (!Mine(ch)) return SipLineIo::Bye(ch);
    Call talking = Call::kTalking;
    // Only the first BYE of a talking call succeeds; a second one, or one after End, gives -1. It
    // still succeeds after the caller's hang-up, as the state is unchanged by that.
    return call_.compare_exchange_strong(talking, Call::kByeSent) ? 0 : -1;
}

int ToolSipIo::End(int ch) {
    if (!Mine(ch)) return SipLineIo::End(ch);
    // The check keeps a channel that never had a call at kNone; ending twice is harmless and also
    // gives 0.
    if (CallOn()) call_ = Call::kEnded;
    return 0;
}

// Kept for the next call, which never goes out.
int ToolSipIo::SetDialExText(int ch, const std::string& text) {
    return Mine(ch) ? 0 : SipLineIo::SetDialExText(ch, text);
}

void ToolSipIo::StartMedia() {
    // Every create method below calls this, so only the first one initialises the engine.
    if (mediaStarted_) return;
    mediaStarted_ = true;
    ms_set_local_ip(kLoopback);
    ms_init();
}

int ToolSipIo::ChannelCreate(void*& ch) {
    StartMedia();
    return SipLineIo::ChannelCreate(ch);
}

int ToolSipIo::PlayCreate(void*& player, const std::string& file) {
    StartMedia();
    return SipLineIo::PlayCreate(player, file);
}

int ToolSipIo::RecCreate(void*& rec, const std::string& file) {
    StartMedia();
    return SipLineIo::RecCreate(rec, file);
}

int ToolSipIo::SessionCreate(void*& session) {
    StartMedia();
    return SipLineIo::SessionCreate(session);
}
