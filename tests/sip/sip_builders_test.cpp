/*
 * Checks the SIP message builders by writing requests as text, handing them to a builder and
 * parsing the result. Request() and Stack() supply fixed input, and ExpectWellFormed() checks the
 * framing of what was built. The builders also write into what they are given: a request can gain
 * a To tag, and a channel keeps its Call-ID and CSeq from one call to the next. Many expectations
 * therefore depend on the order of the calls within a test. The last tests cover extra header
 * lines and the reading of URIs.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "HeaderLines.h"
#include "MsgBuilders.h"
#include "SipMsg.h"

namespace {

TagSipMsg Parse(const std::string& t) { return TagSipMsg(t.data(), int(t.size())); }
TagSipMsg Parse(const TagRawMsg& r) { return TagSipMsg(r.Data(), r.Length()); }
std::string Text(const TagRawMsg& r) { return std::string(r.Data(), size_t(r.Length())); }

// A built message is valid SIP and its Content-Length counts its body.
void ExpectWellFormed(const TagRawMsg& raw) {
    TagSipMsg m = Parse(raw);
    EXPECT_TRUE(m.valid) << Text(raw);
    const std::string t = Text(raw);
    const size_t end = t.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    // The 4 is the length of the blank-line separator. With the body "v=0\r\n" the text is end + 4
    // + 5 bytes long, so the header has to say 5.
    EXPECT_EQ(std::atoi(m.fields.GetRaw("Content-Length").c_str()), int(t.size() - end - 4)) << t;
    EXPECT_EQ(t.find("\r\n\r\n"), t.rfind("\r\n\r\n", end)) << t;
}

// The extra text goes directly before Content-Length, so each line in it must end with CRLF, and
// it cannot bring a body because the length is always 0. To has no tag by default, so a tag in the
// answer was made by the builder.
std::string Request(const std::string& method, const std::string& extra = "",
                    const std::string& to = "<sip:bob@10.0.0.2>") {
    return method + " sip:bob@10.0.0.2 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 10.0.0.9:5070;branch=z9hG4bK-1;rport\r\n"
           "From: <sip:alice@10.0.0.9>;tag=a1\r\nTo: " + to + "\r\n"
           "Call-ID: call-1\r\nCSeq: 2 " + method + "\r\n"
           "Contact: <sip:alice@10.0.0.9:5070>\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

TagStackInfo Stack() {
    TagStackInfo st;
    st.localIp = "10.0.0.1";
    // The two ports differ so that a Contact shows which transport the builder chose.
    st.udpPort = 5060;
    st.tcpPort = 5062;
    return st;
}

}  // namespace

TEST(MakeAnswer, DirectAnswersAndTags) {
    const TagStackInfo st = Stack();
    TagRawMsg out;
    TagSipMsg bye = Parse(Request("BYE"));
    MakeAnswer(st, 2000, bye, 481, "Call Leg Does not Exist", "", out, nullptr);
    ExpectWellFormed(out);
    TagSipMsg ans = Parse(out);
    EXPECT_EQ(ans.statusCode, 481);
    // The tag starts with the second argument in four hex digits: 2000 is 7 * 256 + 208, or 07d0.
    EXPECT_EQ(ans.fields.GetParam("To", "tag").substr(0, 4), "07d0");
    // The parsed text had no To tag, so the builder has stored the new one in the request object
    // too; the request must be writable for this.
    EXPECT_EQ(bye.fields.GetParam("To", "tag"), ans.fields.GetParam("To", "tag"));
    EXPECT_EQ(ans.fields.GetRaw("User-Server"), "hBrookSip1.4o");
    EXPECT_EQ(ans.fields.GetRaw("Contact"), "<sip:bob@10.0.0.1:5060>");
    EXPECT_EQ(out.addr.ip, "10.0.0.9");
    EXPECT_EQ(out.addr.port, 5070u);

    TagSipMsg inv = Parse(Request("INVITE"));
    MakeAnswer(st, 2000, inv, 100, "Trying", "", out, nullptr);
    EXPECT_EQ(Parse(out).fields.GetParam("To", "tag"), "");

    TagSipMsg opt = Parse(Request("OPTIONS"));
    MakeAnswer(st, 2000, opt, 200, "OK", "", out, nullptr);
    const std::string t = Text(out);
    const size_t a = t.find("Accept: application/sdp"), l = t.find("Accept-Language: en"),
                 w = t.find("Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER"),
                 m = t.find("Max-Forwards: 70");
    // find gives npos, the largest size_t, for a missing line. If one of the first three is
    // missing, a < check fails; a missing last one would pass them, so m is tested by itself.
    EXPECT_TRUE(a < l && l < w && w < m && m != std::string::npos) << t;

    // A channel's own local address, and TCP when the request came over TCP.
    TagDialogData tu;
    tu.localAddr = "10.0.0.5";
    tu.localPort = 6000;
    TagSipMsg i2 = Parse(Request("INVITE"));
    MakeAnswer(st, 1, i2, 180, "Ringing", "", out, &tu);
    EXPECT_EQ(Parse(out).fields.GetRaw("Contact"), "<sip:bob@10.0.0.5:6000>");
    std::string tcpReq = Request("INVITE");
    tcpReq.replace(tcpReq.find("UDP"), 3, "TCP");
    TagSipMsg i3 = Parse(tcpReq);
    MakeAnswer(st, 1, i3, 180, "Ringing", "", out, nullptr);
    EXPECT_EQ(Parse(out).fields.GetRaw("Contact"), "<sip:bob@10.0.0.1:5062;transport=tcp>");
    EXPECT_EQ(out.addr.isTcp, 1);
}

TEST(MakeAnswer, RegisterExpiresSessionTimerAndSdp) {
    const TagStackInfo st = Stack();
    TagRawMsg out;
    // A lifetime of 300 is raised to 600, while 0, which ends a registration, and 1200 come back
    // unchanged. A REGISTER without the header is answered with 0.
    struct Case { const char* extra; const char* expires; } cases[] = {
        {"Expires: 300\r\n", "600"}, {"Expires: 0\r\n", "0"}, {"Expires: 1200\r\n", "1200"},
        {"", "0"},
    };
    for (const auto& c : cases) {
        TagSipMsg reg = Parse(Request("REGISTER", c.extra));
        MakeAnswer(st, 2000, reg, 200, "OK", "", out, nullptr);
        ExpectWellFormed(out);
        TagSipMsg a = Parse(out);
        EXPECT_EQ(a.fields.GetRaw("Expires"), c.expires) << c.extra;
        EXPECT_EQ(a.fields.GetParam("To", "tag"), "");   // no tag for REGISTER
    }
    std::string withParam = Request("REGISTER", "Expires: 300\r\n");
    // "5070>" matches only the Contact, as the Via has "5070;". With the lifetime given as a
    // Contact parameter the answer has no Expires header, even though the request still carries
    // one.
    withParam.replace(withParam.find("5070>"), 5, "5070>;expires=60");
    TagSipMsg reg = Parse(withParam);
    MakeAnswer(st, 2000, reg, 200, "OK", "", out, nullptr);
    EXPECT_EQ(Parse(out).fields.Find("Expires"), nullptr);

    TagSipMsg reg401 = Parse(Request("REGISTER"));
    MakeAnswer(st, 2000, reg401, 401, "Unauthorized", "", out, nullptr);
    EXPECT_EQ(Parse(out).fields.GetParam("WWW-Authenticate", "realm"), "harbrook");
    TagSipMsg reg423 = Parse(Request("REGISTER"));
    MakeAnswer(st, 2000, reg423, 423, "Interval Too Brief", "", out, nullptr);
    EXPECT_EQ(Parse(out).fields.GetRaw("Min-Expires"), "1800");

    TagSipMsg inv = Parse(Request("INVITE", "Session-Expires: 1800;refresher=uac\r\n"));
    MakeAnswer(st, 5, inv, 200, "OK", "v=0\r\n", out, nullptr);
    ExpectWellFormed(out);
    TagSipMsg ok = Parse(out);
    EXPECT_EQ(ok.fields.GetRaw("Require"), "timer");
    EXPECT_EQ(ok.fields.GetRaw("Session-Expires"), "1800;refresher=uac");
    EXPECT_EQ(ok.fields.GetRaw("Content-Type"), "application/sdp");
    EXPECT_EQ(ok.Body(), "v=0\r\n");
    // out is used again, so a Require left over from the 200 would show here. The request is the
    // same one, so the status alone makes the difference.
    MakeAnswer(st, 5, inv, 180, "Ringing", "", out, nullptr);
    EXPECT_EQ(Parse(out).fields.Find("Require"), nullptr);
}

TEST(MakeChallenge, RealmNonceAndDestination) {
    TagRawMsg out;
    std::string r = Request("REGISTER");
    r.replace(r.find(";rport"), 6, ";received=10.0.0.44;rport=7000");
    TagSipMsg reg = Parse(r);
    MakeChallenge(Stack(), reg, "corp", out);
    ExpectWellFormed(out);
    TagSipMsg c = Parse(out);
    EXPECT_EQ(c.statusCode, 401);
    EXPECT_EQ(c.fields.GetParam("WWW-Authenticate", "realm"), "corp");
    EXPECT_EQ(c.fields.GetParam("WWW-Authenticate", "nonce"), kRegistrarNonce);
    EXPECT_EQ(c.fields.GetRaw("User-Agent"), "hBrookSip1.4o");
    EXPECT_EQ(out.addr.ip, "10.0.0.44");
    EXPECT_EQ(out.addr.port, 7000u);
    TagSipMsg plain = Parse(Request("REGISTER"));
    MakeChallenge(Stack(), plain, "corp", out);
    EXPECT_EQ(out.addr.ip, "10.0.0.9");
    EXPECT_EQ(out.addr.port, 5070u);
}

TEST(MakeImAnswer, KeepsAnExistingToTag) {
    TagRawMsg out;
    TagSipMsg tagged = Parse(Request("MESSAGE", "", "<sip:bob@10.0.0.2>;tag=keep"));
    MakeImAnswer(Stack(), 3, tagged, 200, "OK", "X-A: 1\r\n", "", "", out);
    ExpectWellFormed(out);
    TagSipMsg a = Parse(out);
    EXPECT_EQ(a.fields.GetParam("To", "tag"), "keep");
    EXPECT_EQ(a.fields.Find("X-A"), nullptr);     // a MESSAGE gets no extra lines
    EXPECT_EQ(a.fields.Find("Contact"), nullptr);
    TagSipMsg sub = Parse(Request("SUBSCRIBE"));
    MakeImAnswer(Stack(), 3, sub, 202, "Accepted", "", "text/plain", "hi", out);
    ExpectWellFormed(out);
    TagSipMsg s = Parse(out);
    EXPECT_EQ(s.fields.GetParam("To", "tag").size(), 12u);
    EXPECT_EQ(s.fields.GetRaw("Contact"), "<sip:bob@10.0.0.1:5060>;+g.oma.sip-im");
    EXPECT_EQ(s.Body(), "hi");
}

TEST(MakeRequests, DialogRequests) {
    const TagStackInfo st = Stack();
    TagDialogData ch;
    ch.number = 4;
    // CSeq counts on from this 1 across the calls below: the BYE takes 2 and the PRACK after it 3.
    // Adding or moving a request shifts the expected numbers.
    ch.cseq = 1;
    ch.peerAddr = TagNetAddr("UDP", "10.0.0.9", 5070);
    // The route differs from peerAddr: it ends up in the Route header, while the BYE is still sent
    // to 10.0.0.9.
    ch.routes.Add(TagNetAddr("UDP", "10.0.0.7", 5060));
    TagSipMsg inv = Parse(Request("INVITE", "", "<sip:bob@10.0.0.2>;tag=b2"));
    TagRawMsg out;

    // BYE of an incoming call swaps From and To with their tags.
    MakeBye(st, ch, inv, out);
    ExpectWellFormed(out);
    TagSipMsg bye = Parse(out);
    EXPECT_EQ(bye.requestUri, "sip:alice@10.0.0.9");
    EXPECT_EQ(bye.fields.GetRaw("From"), "<sip:bob@10.0.0.2>;tag=b2");
    EXPECT_EQ(bye.fields.GetRaw("To"), "<sip:alice@10.0.0.9>;tag=a1");
    EXPECT_EQ(bye.fields.GetRaw("CSeq"), "2 BYE");
    EXPECT_EQ(bye.fields.GetRaw("Route"), "<sip:10.0.0.7;lr>");
    EXPECT_EQ(bye.fields.GetRaw("Contact"), "<sip:bob@10.0.0.1:5060>");
    EXPECT_EQ(bye.fields.GetParam("Via", "branch").substr(0, 7), "z9hG4bK");
    EXPECT_EQ(out.addr.ip, "10.0.0.9");

    // PRACK: request URI from the answer's Contact, RAck from RSeq and CSeq.
    ch.rseq = 77;
    // Its CSeq is 1 while the INVITE's is 2, so the checks show where a number came from: RAck and
    // the ACK take the 1 of this answer.
    TagSipMsg ans = Parse("SIP/2.0 183 Progress\r\nVia: SIP/2.0/UDP 10.0.0.1\r\nFrom: <sip:a>;tag=1\r\n"
                          "To: <sip:b>;tag=2\r\nCall-ID: call-1\r\nCSeq: 1 INVITE\r\n"
                          "Contact: <sip:u@h>\r\nRSeq: 77\r\n\r\n");
    MakePrack(st, ch, inv, ans, out);
    ExpectWellFormed(out);
    TagSipMsg pr = Parse(out);
    EXPECT_EQ(pr.requestUri, "sip:u@h");
    EXPECT_EQ(pr.fields.GetRaw("RAck"), "77 1 INVITE");
    EXPECT_EQ(pr.fields.GetRaw("CSeq"), "3 PRACK");

    MakeCancel(st, ch, inv, out);
    ExpectWellFormed(out);
    TagSipMsg ca = Parse(out);
    // A CANCEL is matched to its INVITE by branch and CSeq number, so both are copied from the
    // INVITE and no new number is taken.
    EXPECT_EQ(ca.fields.GetRaw("CSeq"), "2 CANCEL");
    EXPECT_EQ(ca.fields.GetRaw("Via"), inv.fields.GetRaw("Via"));

    ch.authLine = "Authorization: Digest username=\"u\"\r\n";
    MakeAck(st, ch, inv, ans, "v=0\r\n", out);
    ExpectWellFormed(out);
    TagSipMsg ack = Parse(out);
    EXPECT_EQ(ack.fields.GetRaw("CSeq"), "1 ACK");
    EXPECT_EQ(ack.fields.GetParam("Authorization", "username"), "u");
    EXPECT_EQ(ack.Body(), "v=0\r\n");
}

TEST(MakeRequests, InviteRegisterMessageRequest) {
    TagStackInfo st = Stack();
    TagDialogData ch;
    ch.number = 2;
    TagRawMsg out;
    MakeInvite(st, ch, "sip:100@10.0.0.1", "sip:200@10.0.0.2", "", TagNetAddr("10.0.0.2"), false,
               "", out);
    ExpectWellFormed(out);
    TagSipMsg inv = Parse(out);
    EXPECT_EQ(inv.fields.Find("Content-Type"), nullptr);
    EXPECT_EQ(inv.fields.GetRaw("Content-Length"), "0");
    EXPECT_EQ(inv.fields.GetRaw("To"), "<sip:200@10.0.0.2>");
    EXPECT_EQ(inv.fields.GetRaw("Contact"), "<sip:100@10.0.0.1:5060>");
    EXPECT_EQ(inv.callId, ch.callId);
    EXPECT_EQ(ch.cseq, 1);
    // The repeat with credentials keeps the Call-ID that the first call stored in ch and takes the
    // next CSeq. The From address may come with or without angle brackets, and the TCP target
    // moves the Contact to port 5062.
    MakeInvite(st, ch, "<sip:100@10.0.0.1>", "sip:200@10.0.0.2", "v=0\r\n",
               TagNetAddr("TCP 10.0.0.2:5062"), true, "Authorization: Digest x=\"1\"\r\n", out);
    ExpectWellFormed(out);
    TagSipMsg again = Parse(out);
    EXPECT_EQ(again.callId, inv.callId);
    EXPECT_EQ(again.fields.GetRaw("CSeq"), "2 INVITE");
    EXPECT_EQ(again.fields.GetRaw("Contact"), "<sip:100@10.0.0.1:5062;transport=tcp>");
    EXPECT_EQ(again.fields.GetRaw("Content-Type"), "application/sdp");

    TagAccountData acc;
    acc.number = 1024;
    acc.registrarUri = "sip:10.0.0.3";
    acc.aor = "sip:300@10.0.0.3";
    acc.authUser = "300";
    acc.serverUri = "sip:10.0.0.3:5080";
    // The 9 is not used: the first REGISTER, without Call-ID or credentials, starts at 1.
    acc.cseq = 9;
    MakeRegister(st, acc, "", out);
    ExpectWellFormed(out);
    TagSipMsg reg = Parse(out);
    EXPECT_EQ(reg.fields.GetRaw("CSeq"), "1 REGISTER");
    EXPECT_EQ(reg.fields.GetRaw("Contact"), "<sip:300@10.0.0.1:5060>");
    EXPECT_EQ(out.addr.ip, "10.0.0.3");
    EXPECT_EQ(out.addr.port, 5080u);
    const std::string firstCallId = acc.callId;
    // The caller sets the number of the repeat, and it is sent as this 2, not counted up.
    acc.cseq = 2;
    MakeRegister(st, acc, "Authorization: Digest username=\"300\"\r\n", out);
    EXPECT_EQ(Parse(out).callId, firstCallId);
    EXPECT_EQ(Parse(out).fields.GetRaw("CSeq"), "2 REGISTER");

    // The body comes out as exactly kMessageBodyMax bytes, and Content-Length has to count what is
    // really sent, not the 12000 passed in.
    const std::string body(12000, 'x');
    MakeMessage(st, ch, "sip:100@10.0.0.1", "<sip:200@10.0.0.2;user=phone>", "text/plain",
                body.data(), int(body.size()), TagNetAddr("10.0.0.3"), out, &acc);
    ExpectWellFormed(out);
    TagSipMsg msg = Parse(out);
    EXPECT_EQ(msg.requestUri, "sip:200@10.0.0.2");
    EXPECT_EQ(msg.fields.GetRaw("User-Agent"), "im");
    EXPECT_EQ(msg.fields.GetRaw("Date").size(), 19u);
    EXPECT_EQ(msg.Body().size(), size_t(kMessageBodyMax));
    EXPECT_LE(out.Length(), kMessageAreaMax);

    // An empty callId is filled in by the call; a given one, like "fixed-id" below, is kept. With
    // no Route line or proxy the message goes to the host and port of the target URI.
    std::string callId;
    MakeRequest(st, 7, "OPTIONS", "", "sip:100@10.0.0.1", "sip:200@10.0.0.2:5090", "", "", "", "",
                callId, out);
    ExpectWellFormed(out);
    EXPECT_EQ(Parse(out).callId, callId);
    EXPECT_EQ(out.addr.ip, "10.0.0.2");
    EXPECT_EQ(out.addr.port, 5090u);
    std::string given = "fixed-id";
    MakeRequest(st, 7, "MESSAGE", "TCP 10.0.0.1:5062", "sip:a@x", "sip:b@y",
                "X-Extra: 1\r\n", "Route: <sip:10.0.0.8:5070;lr>\r\n", "text/plain", "hello",
                given, out);
    ExpectWellFormed(out);
    TagSipMsg r = Parse(out);
    EXPECT_EQ(r.callId, "fixed-id");
    EXPECT_EQ(r.fields.GetVal("Via"), "SIP/2.0/TCP 10.0.0.1:5062");
    EXPECT_EQ(out.addr.ip, "10.0.0.8");
    EXPECT_EQ(out.addr.port, 5070u);
    // With a proxy set, the request goes there with the proxy's transport, no longer to the host
    // of sip:b@y.
    st.outProxy = TagNetAddr("TCP", "10.0.0.6", 5062);
    MakeRequest(st, 7, "OPTIONS", "", "sip:a@x", "sip:b@y", "", "", "", "", callId, out);
    EXPECT_EQ(out.addr.ip, "10.0.0.6");
    EXPECT_EQ(out.addr.isTcp, 1);

    // This acknowledges the first INVITE of the test, so the number is 1 although ch has gone on
    // to 2.
    MakeRequestAck(st, inv, out);
    ExpectWellFormed(out);
    EXPECT_EQ(Parse(out).fields.GetRaw("CSeq"), "1 ACK");
    EXPECT_EQ(out.addr.ip, "10.0.0.6");
}

// The extra header lines of a channel's INVITEs: any text becomes whole header lines, so the
// INVITE keeps its own headers and its framing; a line that is no header field is refused.
TEST(MakeRequests, InviteExtraLinesAreWholeHeaderFields) {
    // CR, LF or CRLF ends a line, blank lines drop out and trailing spaces are cut, so the fourth
    // row gives four lines. One bad line refuses the whole text. Content-Length is refused in its
    // short form l as well, since the builder writes the length itself.
    const struct {
        const char* text;
        const char* lines;   // nullptr: refused
    } rows[] = {
        {"", ""},
        {"X-Test: two", "X-Test: two\r\n"},
        {"X-Test: two\r\n", "X-Test: two\r\n"},
        {"X-A: 1\nX-B: 2\rX-C: 3\r\n\r\n\nX-D:4  ", "X-A: 1\r\nX-B: 2\r\nX-C: 3\r\nX-D:4\r\n"},
        {"\r\n  \r\n", ""},
        {"Subject:", "Subject:\r\n"},
        {"X-Tab : a\tb", "X-Tab : a\tb\r\n"},
        {"no colon here", nullptr},
        {"X-A: 1\r\n\r\nv=0", nullptr},          // a body after a blank line
        {"X-A: 1\r\n folded", nullptr},           // folding: not sent as such
        {"X Bad: 1", nullptr},
        {": empty name", nullptr},
        {"X-Nul: a\x01z", nullptr},
        {"Content-Length: 0", nullptr},
        {"l: 0", nullptr},
    };
    for (const auto& r : rows) {
        // Starting with "kept" tells the results apart: an accepted text replaces it, even with
        // nothing, while a refused one leaves it alone and fills bad.
        std::string out = "kept", bad;
        const bool ok = NormaliseHeaderLines(r.text, out, bad);
        EXPECT_EQ(ok, r.lines != nullptr) << r.text;
        EXPECT_EQ(out, r.lines ? r.lines : "kept") << r.text;
        EXPECT_EQ(bad.empty(), ok) << r.text;
    }

    TagStackInfo st = Stack();
    TagDialogData ch;
    ch.number = 3;
    std::string bad;
    // The CRLF added here keeps X-Test from running into the header line that follows it in the
    // INVITE.
    ASSERT_TRUE(NormaliseHeaderLines("X-Test: two", ch.dialExtra, bad));
    TagRawMsg out;
    MakeInvite(st, ch, "sip:100@10.0.0.1", "sip:200@10.0.0.2", "v=0\r\n", TagNetAddr("10.0.0.2"), false, "", out);
    ExpectWellFormed(out);
    TagSipMsg inv = Parse(out);
    EXPECT_EQ(inv.fields.GetRaw("X-Test"), "two");
    EXPECT_EQ(inv.fields.GetRaw("Content-Type"), "application/sdp");
    EXPECT_EQ(inv.Body(), "v=0\r\n");
}

// UserPart falls back to the host when there is no user, and to the whole text when there is no
// scheme. SplitUri drops the display name and the parameters but keeps the port in both uri and
// host.
TEST(UriReaders, UserPartAndSplitUri) {
    EXPECT_EQ(UserPart("<sip:bob@10.0.0.2>;tag=1"), "bob");
    EXPECT_EQ(UserPart("sip:10.0.0.2>"), "10.0.0.2");
    EXPECT_EQ(UserPart("plain"), "plain");
    EXPECT_EQ(SplitUri("\"B\" <sip:bob@10.0.0.2:5070;transport=tcp>").uri, "sip:bob@10.0.0.2:5070");
    EXPECT_EQ(SplitUri("\"B\" <sip:bob@10.0.0.2:5070;transport=tcp>").host, "10.0.0.2:5070");
    EXPECT_EQ(SplitUri("sip:10.0.0.8;lr").host, "10.0.0.8");
}
