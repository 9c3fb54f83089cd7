// Test tool: writes one message of every builder into OUTDIR (built-NN.sip) for the wire checks.
#include <cstdio>
#include <fstream>
#include <string>

#include "MsgBuilders.h"
#include "Sdp.h"
#include "SipMsg.h"

namespace {
// Counts the saved files, so the order of the Save calls fixes the names: the INVITE answer
// becomes built-00.sip and the last OPTIONS request built-13.sip. A builder added in the middle
// renumbers the files after it.
int g_n = 0;
std::string g_dir;
void Save(const TagRawMsg& r) {
    char name[32];
    std::snprintf(name, sizeof name, "/built-%02d.sip", g_n++);
    std::ofstream(g_dir + name, std::ios::binary).write(r.Data(), r.Length());
}
TagSipMsg Parse(const std::string& t) { return TagSipMsg(t.data(), int(t.size())); }
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    g_dir = argv[1];
    TagStackInfo st;
    st.localIp = "127.0.0.1";
    // Starts with the blank after the method and stops inside the CSeq line, so the method is put
    // on both sides: "INVITE" + req + "INVITE" gives a matching request line and "CSeq: 1 INVITE".
    const std::string req =
        " sip:bob@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:5070;branch=z9hG4bK-1;rport\r\n"
        "From: <sip:alice@127.0.0.2>;tag=a1\r\nTo: <sip:bob@127.0.0.1;user=phone>\r\n"
        "Call-ID: c1@127.0.0.2\r\nCSeq: 1 ";
    // The leading line break ends the CSeq line left open above; the blank line at the end closes
    // the headers.
    const std::string contact = "\r\nContact: <sip:alice@127.0.0.2:5070>\r\nExpires: 300\r\n"
                                "Content-Length: 0\r\n\r\n";
    TagRawMsg out;
    const std::string sdp = BuildSdpOffer("127.0.0.1", 10500, -1, 101);
    TagSipMsg inv = Parse("INVITE" + req + "INVITE" + contact);
    MakeAnswer(st, 2000, inv, 200, "OK", sdp, out, nullptr); Save(out);
    TagSipMsg opt = Parse("OPTIONS" + req + "OPTIONS" + contact);
    MakeAnswer(st, 2000, opt, 200, "OK", "", out, nullptr); Save(out);
    TagSipMsg reg = Parse("REGISTER" + req + "REGISTER" + contact);
    MakeAnswer(st, 2000, reg, 200, "OK", "", out, nullptr); Save(out);
    MakeChallenge(st, reg, "harbrook", out); Save(out);
    TagSipMsg msg = Parse("MESSAGE" + req + "MESSAGE" + contact);
    MakeImAnswer(st, 1, msg, 200, "OK", "", "", "", out); Save(out);
    TagDialogData ch;
    ch.number = 3;
    ch.peerAddr = TagNetAddr("UDP", "127.0.0.2", 5070);
    // The route's host and port differ from peerAddr, so the two can be told apart in the written
    // messages.
    ch.routes.Add(TagNetAddr("UDP", "127.0.0.3", 5080));
    MakeInvite(st, ch, "sip:100@127.0.0.1", "sip:200@127.0.0.2", sdp, ch.peerAddr, false, "", out);
    Save(out);
    // Reads the INVITE back while out still holds it; MakeAck below reuses the buffer. The later
    // in-dialog requests are built from this parsed copy.
    TagSipMsg sent = Parse(std::string(out.Data(), size_t(out.Length())));
    // Via, From and Call-ID are echoed from the sent INVITE, as an answer must do to match its
    // request, and the To tag t9 stands for the answering side.
    TagSipMsg ok = Parse("SIP/2.0 200 OK\r\nVia: " + sent.fields.GetRaw("Via") + "\r\nFrom: " +
                         sent.fields.GetRaw("From") + "\r\nTo: <sip:200@127.0.0.2>;tag=t9\r\n"
                         "Call-ID: " + sent.callId + "\r\nCSeq: 1 INVITE\r\n"
                         "Contact: <sip:200@127.0.0.2:5070>\r\nContent-Length: 0\r\n\r\n");
    MakeAck(st, ch, sent, ok, "", out); Save(out);
    MakePrack(st, ch, sent, ok, out); Save(out);
    MakeCancel(st, ch, sent, out); Save(out);
    // Set only now, so the INVITE, ACK, PRACK and CANCEL above are built with the flag's initial
    // value.
    ch.outgoing = true;
    MakeBye(st, ch, sent, out); Save(out);
    MakeRequestAck(st, sent, out); Save(out);
    TagAccountData acc;
    acc.number = 1024;
    acc.registrarUri = "sip:127.0.0.3";
    acc.aor = "sip:300@127.0.0.3";
    acc.authUser = "300";
    acc.serverUri = "sip:127.0.0.3:5080";
    MakeRegister(st, acc, "", out); Save(out);
    // The body's length is passed separately: 5 for "hello", so both change together.
    MakeMessage(st, ch, "sip:100@127.0.0.1", "sip:200@127.0.0.2", "text/plain", "hello", 5,
                ch.peerAddr, out, &acc);
    Save(out);
    std::string callId;
    MakeRequest(st, 9, "OPTIONS", "", "sip:100@127.0.0.1", "sip:200@127.0.0.2", "", "", "", "",
                callId, out);
    Save(out);
    return 0;
}
