// SDP reader, multipart SDP part reader, answer builder and offer/answer rules over arbitrary
// bodies.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Sdp.h"
#include "SdpBody.h"
#include "SdpOa.h"
#include "SipMsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    TagPeerMedia m;
    ParsePeerMedia(text, m);
    if (m.ip[kPeerIpCap - 1] != 0) __builtin_trap();
    std::string answer;
    BuildSdpAnswer("127.0.0.1", 10500, text, answer);
    TagAudioList list;
    list.Build(text);
    const std::string invite = "INVITE sip:a SIP/2.0\r\nVia: SIP/2.0/UDP h\r\nFrom: a\r\nTo: b\r\n"
                               "Call-ID: c\r\nCSeq: 1 INVITE\r\n\r\n" + text;
    TagSipMsg msg(invite.data(), static_cast<int>(invite.size()));
    TagSdpOaProc oa;
    oa.SetLocalSdp(text);
    oa.OnReceive(msg);
    oa.OnSendAnswer(msg, 200);
    oa.OnSendRequest("ACK", text);
    TagSipMsg any(text.data(), static_cast<int>(text.size()));
    oa.OnReceive(any);
    // The same bytes as a multipart body; its SDP part is never longer than the body.
    const std::string mixed = "INVITE sip:a SIP/2.0\r\nVia: SIP/2.0/UDP h\r\nFrom: a\r\nTo: b\r\n"
                              "Call-ID: c\r\nCSeq: 1 INVITE\r\nContent-Type: multipart/mixed;boundary=b1\r\n\r\n" +
                              text;
    TagSipMsg multi(mixed.data(), static_cast<int>(mixed.size()));
    if (SdpBodyOf(multi).size() > text.size()) __builtin_trap();
    oa.OnReceive(multi);
    return 0;
}
