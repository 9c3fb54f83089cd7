/*
 * Puts the C functions of the SIP stack (sip_ and call state), the media engine (ms_) and the
 * channel wake-ups behind one class, so the line code deals in strings, bools and references.
 * Results of the libraries are mostly passed on unchanged; the work done here is sizing buffers,
 * setting start values for outputs and turning lengths into strings. A line waits by taking a
 * ChangeMark, looking at its state and calling WaitChange with that mark. Wake-ups come from the
 * stack, hooked up in RealSipLineIo, and from media channels set up by ChannelNotify.
 */
#include "SipLineIo.h"

#include "ChannelWake.h"
#include "HbrMediaApi.h"
#include "HbrSipApi.h"
#include "Thread.h"

#include <algorithm>
#include <vector>

int SipLineIo::CallType(int ch) { return get_call_type(ch); }
int SipLineIo::ChannelState(int ch) { return get_callout_state(ch); }

// newFlag is cleared first, so it is defined even if the stack does not write it. Reading the
// state does not go through ClearOaNewFlag; the caller does that separately.
int SipLineIo::OaState(int ch, int& newFlag) {
    newFlag = 0;
    return get_call_oa_state_ex(ch, &newFlag);
}

// To be taken before the state is looked at: a change that falls between the look and the wait is
// then still seen by WaitChange, because the mark is older than the change.
uint64_t SipLineIo::ChangeMark(int ch) { return channelwake::Mark(ch); }
void SipLineIo::WaitChange(int ch, uint64_t mark, int ms) {
    // A line that settles into a long wait (the 2 s look of a line waiting for a call, a long
    // Sleep) gives back the stack pages its last commands touched below this frame (a print or a
    // prompt goes deeper than the wait): a thousand waiting lines would keep them each. A talking
    // line's waits, up to its 1 s safety look inside a prompt or a key collection, skip it.
    constexpr int kLongWaitMs = 2000;
    // Has to run before the wait, as the pages are to be free while the thread sleeps. A wait of
    // exactly 2000 ms does it, one of 1000 ms does not.
    if (ms >= kLongWaitMs) plat::ReleaseStackBelow();
    channelwake::Wait(ch, mark, ms);
}
void SipLineIo::Wake(int ch) { channelwake::Notify(ch); }

void SipLineIo::ClearOaNewFlag(int ch) { clear_call_oa_newflag(ch); }
int SipLineIo::AnswerCode(int ch) { return sip_get_ans_code(ch); }

namespace {
constexpr int kAddrCap = 301;

// Shared by PeerAddr and MyAddr, whose stack functions have the same signature. len goes in as the
// size of the buffer. A failed call gives an empty string, which the caller cannot tell from an
// empty address.
std::string ReadAddr(int (*fn)(int, char*, int*), int ch) {
    char buf[kAddrCap] = {};
    int len = kAddrCap;
    if (fn(ch, buf, &len) != 0) return {};
    return buf;
}
}  // namespace

std::string SipLineIo::PeerAddr(int ch) { return ReadAddr(sip_call_get_peeraddr, ch); }
std::string SipLineIo::MyAddr(int ch) { return ReadAddr(sip_call_get_myaddr, ch); }

int SipLineIo::PeerMsg(int ch, std::string& addr, std::string& msg, int size) {
    char a[kAddrCap] = {};
    // At least one byte, so a size of 0 or less still gives a valid buffer and an empty message.
    std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 1), 0);
    const int n = sip_get_peer_msg(ch, a, buf.data(), size);
    addr = a;
    // The text is cut to what the buffer can hold less its terminator: with size 4096 and n 5000
    // it has 4095 bytes, and a negative n gives an empty text. The caller still gets n itself and
    // can see the failure or the full length.
    msg.assign(buf.data(), static_cast<size_t>(std::clamp(n, 0, size > 0 ? size - 1 : 0)));
    return n;
}

std::string SipLineIo::TakeInfoDigits(int ch) {
    char buf[SIP_DTMF_SIZE] = {};
    if (sip_get_dtmf_info(ch, buf) < 0) return {};
    return buf;
}

std::string SipLineIo::PeerSdp(int ch) {
    std::vector<char> buf(SIP_PEER_SDP_SIZE, 0);
    if (sip_call_get_peer_sdp(ch, buf.data()) < 0) return {};
    return buf.data();
}

int SipLineIo::PeerMedia(int ch, int& payload, std::string& ip, int& port, int& te) {
    char ipBuf[SIP_PEER_IP_SIZE] = {};
    unsigned short p = 0;
    // The start values for what the stack may not fill in: payload -1 means none, and te stays
    // 101. All outputs are set even when r reports a failure, so the caller has to look at r.
    payload = -1;
    te = 101;
    const int r = sip_call_get_peermedia_ex(ch, &payload, ipBuf, &p, &te);
    ip = ipBuf;
    port = p;
    return r;
}

std::string SipLineIo::InitOffer(const std::string& localIp, int rtpPort, int payload) {
    std::vector<char> buf(SIP_PEER_SDP_SIZE, 0);
    int len = 0;
    // Payload 0 is a real type (PCMU), so only a negative number asks for the offer that is not
    // tied to one payload.
    if (payload < 0) sip_get_init_sdp_offer(localIp.c_str(), rtpPort, buf.data(), &len);
    else sip_get_init_sdp_offer_ex(localIp.c_str(), rtpPort, payload, buf.data(), &len);
    return buf.data();
}

int SipLineIo::SdpAnswer(const std::string& localIp, int rtpPort, const std::string& peerSdp, std::string& out) {
    std::vector<char> buf(SIP_PEER_SDP_SIZE, 0);
    int len = 0;
    sip_get_sdp_answer(localIp.c_str(), rtpPort, peerSdp.c_str(), buf.data(), &len);
    // The length decides, not the function's return value: at 0 or less out is emptied, so an
    // answer from an earlier call cannot stay in it.
    out = len > 0 ? std::string(buf.data()) : std::string();
    return len;
}

int SipLineIo::ProvideOffer(int ch, const std::string& sdp) { return sip_call_provider_offer_sdp(ch, sdp.c_str()); }
int SipLineIo::ProvideAnswer(int ch, const std::string& sdp) { return sip_call_provider_answer_sdp(ch, sdp.c_str()); }

int SipLineIo::CallOut(int ch, const std::string& caller, const std::string& dest, const std::string& sdp) {
    return sip_call_out(ch, caller.c_str(), dest.c_str(), sdp.c_str());
}

// Places the call through the account given by its number, where CallOut names the caller as text
// instead.
int SipLineIo::CallOutByAccount(int ch, int account, const std::string& dest, const std::string& sdp,
                                const std::string& from) {
    return sip_call_out_by_account(ch, account, dest.c_str(), sdp.c_str(), from.c_str());
}

int SipLineIo::Provisional(int ch, int code) { return sip_call_provisional(ch, code); }
int SipLineIo::Accept(int ch) { return sip_call_accept(ch); }
int SipLineIo::Reject(int ch, int code) { return sip_call_reject(ch, code); }
int SipLineIo::Bye(int ch) { return sip_call_bye(ch); }
int SipLineIo::Cancel(int ch) { return sip_call_cancel(ch); }
int SipLineIo::End(int ch) { return sip_call_end(ch); }
int SipLineIo::SetDialExText(int ch, const std::string& text) { return sip_set_dial_ex_text(ch, text.c_str()); }
int SipLineIo::TakeCalls(int ch, bool on) { return sip_channel_take_calls(ch, on ? 1 : 0); }

// The handle put into ch is the one the other Channel functions take; it stays in use until
// ChannelDestroy.
int SipLineIo::ChannelCreate(void*& ch) { return ms_channel_create(&ch); }

int SipLineIo::ChannelStart(void* ch, int payload, int localPort, const std::string& ip, int port, int te) {
    // Both ports are narrowed to 16 bits, so the caller has to keep them within 0 to 65535: 65536
    // would arrive as 0.
    return ms_channel_start_ex(ch, payload, static_cast<unsigned short>(localPort), ip.c_str(),
                               static_cast<unsigned short>(port), te);
}

int SipLineIo::ChannelStop(void* ch) { return ms_channel_stop(ch); }
int SipLineIo::ChannelDestroy(void* ch) { return ms_channel_destory(ch); }
int SipLineIo::ChannelReset(void* ch) { return ms_channel_reset(ch); }
int SipLineIo::ChannelSetSending(void* ch, bool on) { return ms_channel_set_sending(ch, on ? 1 : 0); }
int SipLineIo::ChannelSetRemote(void* ch, const std::string& ip, int port) {
    return ms_channel_set_remote(ch, ip.c_str(), static_cast<unsigned short>(port));
}
int SipLineIo::ChannelFollowSipPeer(void* ch, int sipCh, std::string& peerIp) {
    char addr[kAddrCap] = {};
    // Asks only for the address: the message buffer is null and its size 0.
    sip_get_peer_msg(sipCh, addr, nullptr, 0);
    peerIp = addr;  // "ip:port"
    // Searches from the end, so only the port is cut off: "pbx:5060" becomes "pbx". Text without a
    // colon is kept whole.
    const size_t colon = peerIp.rfind(':');
    if (colon != std::string::npos) peerIp.erase(colon);
    return ms_channel_set_sip_peer(ch, peerIp.c_str());
}
int SipLineIo::ChannelNotify(void* ch, int wakeCh) {
    // A wakeCh of 0 or less passes a null function, which takes the notification off the media
    // channel again.
    return ms_channel_set_notify(ch, wakeCh > 0 ? &channelwake::Notify : nullptr, wakeCh);
}

std::string SipLineIo::TakeMediaDigits(void* ch) {
    char buf[65] = {};
    // Goes in as the size of the buffer and comes back as the number of digits; the string is
    // built from that count, not from a terminator.
    int len = sizeof buf;
    ms_dtmf_get_str(ch, buf, &len);
    return len > 0 ? std::string(buf, static_cast<size_t>(len)) : std::string();
}

int SipLineIo::DtmfDial(void* ch, const std::string& digits) { return ms_dtmf_dial(ch, digits.c_str()); }
int SipLineIo::RecvSendCount(void* ch, int& received, int& sent) { return ms_recv_send_count(ch, &received, &sent); }

int SipLineIo::PlayCreate(void*& p, const std::string& file) { return ms_playing_create(&p, file.c_str()); }
// mode tells what kind of handle target is, as in RecStart: the conference code passes 2 with a
// session and, for recording, 1 with a channel.
int SipLineIo::PlayStart(void* p, int mode, void* target) { return ms_playing_start(p, mode, target); }
int SipLineIo::PlayIsEnd(void* p, int& end) { return ms_playing_is_end(p, &end); }
int SipLineIo::PlayStop(void* p) { return ms_playing_stop(p); }
int SipLineIo::PlayDestroy(void* p) { return ms_playing_destory(p); }
int SipLineIo::RecCreate(void*& r, const std::string& file) { return ms_recording_create(&r, file.c_str()); }
int SipLineIo::RecStart(void* r, int mode, void* target) { return ms_recording_start(r, mode, target); }
int SipLineIo::RecLength(void* r, int& bytes) { return ms_recorded_length(r, &bytes); }
int SipLineIo::RecStop(void* r) { return ms_recording_stop(r); }
int SipLineIo::RecDestroy(void* r) { return ms_recording_destory(r); }
int SipLineIo::SessionCreate(void*& s) { return ms_session_create(&s); }
int SipLineIo::SessionAdd(void* s, void* ch) { return ms_session_add(s, ch); }
int SipLineIo::SessionListen(void* s, void* ch) { return ms_session_listen(s, ch); }
int SipLineIo::SessionRemove(void* s, void* ch) { return ms_session_remove(s, ch); }
int SipLineIo::SessionDestroy(void* s) { return ms_session_destory(s); }

// Gives the one shared object. Both statics are set up on the first call, and C++ guarantees that
// this happens once even if several threads call together, so the stack gets its notify function a
// single time. Until that first call the stack has no function from here to wake the lines with.
SipLineIo& RealSipLineIo() {
    static SipLineIo io;
    // The stack wakes the lines that wait for their channels.
    static const int noted = sip_on_channel_change(&channelwake::Notify);
    (void)noted;
    return io;
}
