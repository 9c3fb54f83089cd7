// Dialog rules of the channels: what a late CANCEL, a refused codec, a re-INVITE or a hostile
// message may and may not change.
#include "InfoDtmf.h"
#include "MsgText.h"
#include "Sdp.h"
#include "sip_stack_fixture.h"

namespace {

using CallRules = StackTest;

// A PCMU-only offer: nothing of the default media list (8,18,3,98).
std::string PcmuOnly(const char* direction = nullptr) {
    std::string s = "v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
                    "m=audio 6000 RTP/AVP 0\r\n";
    if (direction) s += std::string("a=") + direction + "\r\n";
    return s;
}

// An offer whose only address is IPv6, which the media engine cannot send to.
std::string Ip6Only() {
    // Payload 8 is in the default media list, so the address is the only reason to refuse this
    // offer.
    return "v=0\r\no=- 1 1 IN IP6 ::1\r\ns=-\r\nc=IN IP6 ::1\r\nt=0 0\r\n"
           "m=audio 6000 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";
}

// The attribute is added at the end, after the m-line, so it applies to the audio stream and not
// to the session. Sdp() must end with CRLF for this to work.
std::string WithDirection(const char* direction) {
    return StackTest::Sdp() + "a=" + direction + "\r\n";
}

TEST_F(CallRules, CancelAfterTheFinalAnswerGetsItsOkAndChangesNothing) {
    enum Step { kAccept, kAcceptAck, kAcceptAckLater, kReject };
    // Each case opens a call of its own and so takes the next channel, 1 to 4. The state is what
    // the channel must still show after the CANCEL.
    struct Case { const char* name; Step step; uint8_t state; } cases[] = {
        {"after 200", kAccept, kStConnected},
        {"after ACK", kAcceptAck, kStConnected},
        {"1 s after ACK", kAcceptAckLater, kStConnected},
        {"after 486", kReject, kStRejected},
    };
    int ch = 0;
    for (const auto& c : cases) {
        ++ch;
        const std::string id = "late" + std::to_string(ch) + "@h";
        const std::string branch = "z9hG4bK-late" + std::to_string(ch);
        // The CANCEL below repeats this branch and CSeq 1, which is what ties it to the INVITE.
        // The ACK of a 200 is a transaction of its own and gets another branch.
        Receive(Request("INVITE", id, branch, 1, "", Sdp()));
        ASSERT_EQ(Ch(ch).Type(), kTypeIn) << c.name;
        Ch(ch).SetLocalSdp(Sdp("127.0.0.1", 7000));
        ASSERT_EQ(c.step == kReject ? Ch(ch).Reject(486) : Ch(ch).Accept(), 0) << c.name;
        if (c.step == kAcceptAck || c.step == kAcceptAckLater)
            Receive(Request("ACK", id, branch + "a", 1, "x", "", "", "ACK"));
        if (c.step == kAcceptAckLater) Run(1000);
        // Drops the answers to the INVITE, so that the only 200 counted below is the one for the
        // CANCEL.
        sent.clear();
        EXPECT_EQ(Receive(Request("CANCEL", id, branch, 1, "", "", "", "CANCEL")), 1) << c.name;
        const auto ok = SentStarting("SIP/2.0 200 OK");
        ASSERT_EQ(ok.size(), 1u) << c.name;
        EXPECT_NE(ok[0].text.find("CSeq: 1 CANCEL"), std::string::npos) << c.name;
        EXPECT_TRUE(SentStarting("SIP/2.0 487").empty()) << c.name;
        EXPECT_EQ(Ch(ch).CallStateByte(), c.state) << c.name;
    }
    // The connected calls still hang up normally.
    EXPECT_EQ(Ch(3).Bye(), 0);
}

TEST_F(CallRules, ConnectedOutgoingCallCannotBeCancelledAndStillHangsUp) {
    ASSERT_EQ(Ch(1).CallOut("me", "sip:you@127.0.0.2:5062", Sdp("127.0.0.1")), 0);
    const SentMsg inv = SentStarting("INVITE ")[0];
    Receive(ResponseTo(inv, 200, "OK", Sdp()));
    ASSERT_EQ(Ch(1).CallStateByte(), kStConnected);
    // The refusal comes back as a negative result with nothing sent, and the state has to stay
    // connected or the Bye below could not end the call.
    EXPECT_LT(Ch(1).Cancel(), 0);
    EXPECT_TRUE(SentStarting("CANCEL ").empty());
    EXPECT_EQ(Ch(1).CallStateByte(), kStConnected);
    EXPECT_EQ(Ch(1).Bye(), 0);
    EXPECT_EQ(SentStarting("BYE ").size(), 1u);
    // A rejected call cannot be cancelled either.
    ASSERT_EQ(Ch(2).CallOut("me", "sip:you@127.0.0.2:5062", Sdp("127.0.0.1")), 0);
    // Index 1, because sent was not cleared and still holds the INVITE of channel 1 at index 0.
    Receive(ResponseTo(SentStarting("INVITE ")[1], 486, "Busy Here"));
    EXPECT_EQ(Ch(2).CallStateByte(), kStRejected);
    EXPECT_LT(Ch(2).Cancel(), 0);
    EXPECT_EQ(Ch(2).CallStateByte(), kStRejected);
}

TEST_F(CallRules, AnswerCodesOutsideTheirRangeAreRefusedAndNothingIsSent) {
    Receive(Request("INVITE", "codes@h", "z9hG4bK-codes", 1, "", Sdp()));
    Ch(1).SetLocalSdp(Sdp("127.0.0.1", 7000));
    sent.clear();
    // Both lists try the edges next to the valid codes: 100 is not for the program to send as a
    // provisional answer, and Reject takes neither 299 nor 700.
    for (int code : {-1, 0, 100, 200, 300, 100000}) EXPECT_LT(Ch(1).Provisional(code), 0) << code;
    for (int code : {-1, 100, 180, 200, 299, 700, 100000}) EXPECT_LT(Ch(1).Reject(code), 0) << code;
    EXPECT_TRUE(sent.empty());
    // The refused codes leave the call unanswered, so the valid 183 and then 699, the highest
    // final code, still go through.
    EXPECT_EQ(Ch(1).CallStateByte(), kStInvite);
    EXPECT_EQ(Ch(1).Provisional(183), 0);
    EXPECT_EQ(Ch(1).Reject(699), 0);
    EXPECT_EQ(SentStarting("SIP/2.0 699").size(), 1u);
}

TEST_F(CallRules, UnanswerableOfferRefusesRingingAndAnsweringSoThe488CanGo) {
    // The last two offers have a usable codec but an address that is no single host. All four give
    // the same kSdpNoCommonCodec, so that result does not mean the codec alone.
    struct Case { const char* name; std::string offer; } cases[] = {
        {"no common codec", PcmuOnly()}, {"IPv6 only", Ip6Only()},
        {"multicast", Sdp("224.2.1.1")}, {"broadcast", Sdp("255.255.255.255")}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "nc" + std::to_string(++n) + "@h";
        Receive(Request("INVITE", id, "z9hG4bK-" + id, 1, "", c.offer));
        TagBaseTU& ch = Ch(n);
        ch.SetLocalSdp(Sdp("127.0.0.1", 7000));
        sent.clear();
        // Ringing is refused as well as answering. Neither call sends anything or leaves
        // kStInvite, which is what keeps Reject(488) possible afterwards.
        EXPECT_EQ(ch.Provisional(180), kSdpNoCommonCodec);
        EXPECT_EQ(ch.Accept(), kSdpNoCommonCodec);
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(ch.CallStateByte(), kStInvite);
        EXPECT_EQ(ch.Reject(488), 0);
        EXPECT_EQ(SentStarting("SIP/2.0 488").size(), 1u);
        EXPECT_EQ(ch.CallStateByte(), kStRejected);
    }
}

TEST_F(CallRules, ReinviteAnswerFollowsHoldAndResumeAndRefusesUnknownCodecs) {
    Receive(Request("INVITE", "hold@h", "z9hG4bK-h0", 1, "", Sdp()));
    Ch(1).SetLocalSdp(Sdp("127.0.0.1", 7000));
    ASSERT_EQ(Ch(1).Accept(), 0);
    // The tag that our 200 added to To. The requests that follow must carry it to belong to this
    // call; without it an INVITE would not be a re-INVITE.
    const std::string tag = SentStarting("SIP/2.0 200")[0].Parsed().fields.GetParam("To", "tag");
    Receive(Request("ACK", "hold@h", "z9hG4bK-h0a", 1, tag, "", "", "ACK"));
    // The answer is the offer seen from our side: a peer that only sends gets recvonly, one that
    // only receives gets sendonly. The resume comes last and leaves plain Sdp() as the peer's SDP,
    // which the refused offers below are checked against.
    struct Case { std::string offer; const char* answer; } cases[] = {
        {WithDirection("sendonly"), "a=recvonly"},
        {WithDirection("inactive"), "a=inactive"},
        {WithDirection("recvonly"), "a=sendonly"},
        {Sdp(), "a=sendrecv"},   // resumed
    };
    // The first INVITE used CSeq 1, so the re-INVITEs count up from 2, each with a branch of its
    // own, and none is taken for a repeat.
    int cseq = 2;
    for (const auto& c : cases) {
        sent.clear();
        const std::string br = "z9hG4bK-h" + std::to_string(cseq);
        Receive(Request("INVITE", "hold@h", br, cseq, tag, c.offer));
        const auto ok = SentStarting("SIP/2.0 200");
        ASSERT_EQ(ok.size(), 1u) << c.answer;
        EXPECT_NE(ok[0].text.find(std::string(c.answer) + "\r\n"), std::string::npos)
            << c.answer << "\n" << ok[0].text;
        Receive(Request("ACK", "hold@h", br + "a", cseq, tag, "", "", "ACK"));
        ++cseq;
    }
    // An offer of nothing we can play, or only of an IPv6 address, is refused with 488; the
    // call and its media stay.
    for (const std::string& offer : {PcmuOnly(), Ip6Only()}) {
        sent.clear();
        const std::string br = "z9hG4bK-hx" + std::to_string(cseq);
        Receive(Request("INVITE", "hold@h", br, cseq, tag, offer));
        EXPECT_EQ(SentStarting("SIP/2.0 488").size(), 1u) << offer;
        EXPECT_TRUE(SentStarting("SIP/2.0 200").empty()) << offer;
        EXPECT_EQ(Ch(1).CallStateByte(), kStConnected);
        // Still the offer of the resume: a refused offer must not replace the SDP that the running
        // media uses.
        EXPECT_EQ(Ch(1).PeerSdp(), Sdp());
        // The ACK of a refusal belongs to the INVITE's own transaction and keeps its branch,
        // unlike the ACK of a 200 above, which adds "a".
        Receive(Request("ACK", "hold@h", br, cseq, tag, "", "", "ACK"));
        ++cseq;
    }
    EXPECT_EQ(Ch(1).Bye(), 0);
}

// Bodies that cannot be read are refused the same way in a new call and in a running one; the
// running call stays as it was and the new one never reaches the program.
TEST_F(CallRules, UnreadableOffersAreRefusedAlikeInNewAndRunningCalls) {
    std::string many = "v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n";
    // The ports run from 6000 to 6278 and are all valid, so only the number of m-lines can be the
    // reason for the refusal.
    for (int i = 0; i < 140; ++i) many += "m=audio " + std::to_string(6000 + 2 * i) + " RTP/AVP 8\r\n";
    std::string bigPort = Sdp();
    // Overwrites the four digits of the port after "m=audio " with 65536, one more than 16 bits
    // can hold.
    bigPort.replace(bigPort.find("m=audio ") + 8, 4, "65536");
    std::string version1 = Sdp();
    version1[2] = '1';
    // A body that does not read as SDP gets 400; one that reads as SDP but cannot be used gets
    // 488. The binary body needs its explicit length because it contains a NUL byte, and substr(5)
    // cuts off the five bytes of "v=0\r\n".
    struct Case { const char* name; std::string body; const char* status; } cases[] = {
        {"binary", std::string("\x16\x03\x01\x02\x00\x01binary\x7f", 12), "SIP/2.0 400"},
        {"no SDP", "hello there", "SIP/2.0 400"},
        {"no version number", "v=\r\n" + Sdp().substr(5), "SIP/2.0 400"},
        {"version 1", version1, "SIP/2.0 488"},
        {"140 m-lines", many, "SIP/2.0 488"},
        {"port 65536", bigPort, "SIP/2.0 488"},
    };
    Receive(Request("INVITE", "run@h", "z9hG4bK-run0", 1, "", Sdp()));
    Ch(1).SetLocalSdp(Sdp("127.0.0.1", 7000));
    ASSERT_EQ(Ch(1).Accept(), 0);
    const std::string tag = SentStarting("SIP/2.0 200")[0].Parsed().fields.GetParam("To", "tag");
    Receive(Request("ACK", "run@h", "z9hG4bK-run0a", 1, tag, "", "", "ACK"));
    // Channel 1 holds the running call, so n starts at 1 and the new calls take channels 2 to 7.
    int cseq = 2, n = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        const std::string br = "z9hG4bK-run" + std::to_string(cseq);
        Receive(Request("INVITE", "run@h", br, cseq, tag, c.body));
        EXPECT_EQ(SentStarting(c.status).size(), 1u);
        EXPECT_TRUE(SentStarting("SIP/2.0 200").empty());
        EXPECT_EQ(Ch(1).CallStateByte(), kStConnected);
        EXPECT_EQ(Ch(1).PeerSdp(), Sdp());
        // The ACK still carries the number of the refused INVITE; cseq moves on only after it.
        Receive(Request("ACK", "run@h", br, cseq++, tag, "", "", "ACK"));
        // The same body opening a new call.
        sent.clear();
        const std::string id = "new" + std::to_string(++n) + "@h";
        Receive(Request("INVITE", id, "z9hG4bK-" + id, 1, "", c.body));
        EXPECT_EQ(SentStarting(c.status).size(), 1u);
        // The stack has already sent the final answer itself, so there is nothing left for Accept
        // to answer.
        EXPECT_EQ(Ch(n).CallStateByte(), kStRejected);
        EXPECT_LT(Ch(n).Accept(), 0);
    }
    EXPECT_EQ(Ch(1).Bye(), 0);
}

TEST_F(CallRules, UnacknowledgedReinviteAnswers) {
    Receive(Request("INVITE", "ra@h", "z9hG4bK-ra0", 1, "", Sdp()));
    ASSERT_EQ(Ch(1).Accept(), 0);
    const std::string tag = SentStarting("SIP/2.0 200")[0].Parsed().fields.GetParam("To", "tag");
    Receive(Request("ACK", "ra@h", "z9hG4bK-ra0a", 1, tag, "", "", "ACK"));
    // A refused re-INVITE whose 488 is never acknowledged leaves the call as it was.
    sent.clear();
    Receive(Request("INVITE", "ra@h", "z9hG4bK-ra1", 2, tag, Ip6Only()));
    ASSERT_EQ(SentStarting("SIP/2.0 488").size(), 1u);
    // 40 s is longer than the 32 s for which a final answer is repeated, so the stack has given up
    // waiting for the ACK by now.
    Run(40000);
    EXPECT_GT(SentStarting("SIP/2.0 488").size(), 1u);
    EXPECT_EQ(Ch(1).CallStateByte(), kStConnected);
    EXPECT_TRUE(SentStarting("BYE ").empty());
    // An accepted re-INVITE whose 200 is never acknowledged ends the call with a BYE at 32 s.
    sent.clear();
    Receive(Request("INVITE", "ra@h", "z9hG4bK-ra2", 3, tag, Sdp()));
    Run(31900);
    // The 200 is repeated after 0.5 s, then at intervals that double up to 4 s: it goes out at 0,
    // 0.5, 1.5, 3.5 and 7.5 s and then every 4 s until 31.5 s, which makes 11.
    EXPECT_EQ(SentStarting("SIP/2.0 200").size(), 11u);
    EXPECT_EQ(Ch(1).CallStateByte(), kStConnected);
    // Goes from 31.9 s to 32.2 s and so passes the limit of 32 s.
    Run(300);
    EXPECT_EQ(Ch(1).CallStateByte(), kStFailed);
    ASSERT_EQ(SentStarting("BYE ").size(), 1u);
    EXPECT_EQ(SentStarting("BYE ")[0].Parsed().callId, "ra@h");
}

TEST_F(CallRules, ByeAfterTheCalleesReinviteKeepsOurIdentities) {
    ASSERT_EQ(Ch(1).CallOut("sip:me@127.0.0.1", "sip:you@127.0.0.2:5062", Sdp("127.0.0.1")), 0);
    const SentMsg inv = SentStarting("INVITE ")[0];
    Receive(ResponseTo(inv, 200, "OK", Sdp()));
    const TagSipMsg ours = inv.Parsed();
    const std::string myTag = ours.fields.GetParam("From", "tag");
    char from[256], to[256];
    // The lengths are passed by pointer and start as the buffer sizes. The texts read here are
    // compared with those after the re-INVITE.
    int fl = sizeof from, tl = sizeof to;
    Ch(1).GetFromText(from, &fl);
    Ch(1).GetToText(to, &tl);
    // The callee puts us on hold: its From is our To and the other way round.
    const std::string reinvite =
        "INVITE sip:me@127.0.0.1:5060 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.2:5062;branch=z9hG4bK-callee1\r\n"
        "From: <sip:you@127.0.0.2:5062>;tag=uastag\r\n"
        "To: <sip:me@127.0.0.1>;tag=" + myTag + "\r\n"
        "Call-ID: " + ours.callId + "\r\nCSeq: 7 INVITE\r\n"
        "Contact: <sip:you@127.0.0.2:5062>\r\nContent-Type: application/sdp\r\n"
        "Content-Length: " + std::to_string(WithDirection("sendonly").size()) + "\r\n\r\n" +
        WithDirection("sendonly");
    EXPECT_EQ(Receive(reinvite), 1);
    const auto ok = SentStarting("SIP/2.0 200");
    ASSERT_EQ(ok.size(), 1u);
    // To now holds our own address, so the answer must carry the tag our INVITE had in From, and
    // no new one.
    EXPECT_EQ(ok[0].Parsed().fields.GetParam("To", "tag"), myTag);
    ASSERT_EQ(Ch(1).Bye(), 0);
    const TagSipMsg bye = SentStarting("BYE ")[0].Parsed();
    // The BYE is built in the direction of our INVITE. Taking From and To from the last INVITE
    // seen would swap the two sides, and the peer could not find the call.
    EXPECT_EQ(bye.fields.GetVal("From"), ours.fields.GetVal("From"));
    EXPECT_EQ(bye.fields.GetParam("From", "tag"), myTag);
    EXPECT_EQ(bye.fields.GetVal("To"), ours.fields.GetVal("To"));
    EXPECT_EQ(bye.fields.GetParam("To", "tag"), "uastag");
    EXPECT_EQ(msgtext::CSeqNumber(bye), 2u);   // our own sequence, not the callee's
    char from2[256], to2[256];
    int fl2 = sizeof from2, tl2 = sizeof to2;
    Ch(1).GetFromText(from2, &fl2);
    Ch(1).GetToText(to2, &tl2);
    EXPECT_STREQ(from2, from);
    EXPECT_STREQ(to2, to);
}

TEST_F(CallRules, MalformedRequestsGet400Or505AndOpenNoChannel) {
    const std::string good = Request("INVITE", "bad@h", "z9hG4bK-bad", 1, "", Sdp());
    // Changes the first match in a copy of the good request. If the text to replace is not found,
    // replace throws std::out_of_range, so a case cannot pass by sending the request unchanged.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const std::string cl = "Content-Length: " + std::to_string(Sdp().size());
    // Each case breaks one thing. The length that is one too large promises a byte that never
    // comes, "SIP/2.0\r\nVia" picks the version in the request line and not the one in the Via,
    // and 4294967296 is 2^32, one more than 32 bits hold.
    struct Case { std::string text; const char* status; } cases[] = {
        {replaced(cl, "Content-Length: -5"), "SIP/2.0 400"},
        {replaced(cl, "Content-Length: " + std::to_string(Sdp().size() + 1)), "SIP/2.0 400"},
        {replaced(cl, "Content-Length: 99999999999"), "SIP/2.0 400"},
        {replaced(cl, "Content-Length: ten"), "SIP/2.0 400"},
        {replaced("INVITE sip:svc@127.0.0.1:5060", "INVITE nothing-like-a-uri"), "SIP/2.0 400"},
        {replaced("INVITE sip:svc@127.0.0.1:5060", "INVITE :svc@h"), "SIP/2.0 400"},
        {replaced("SIP/2.0\r\nVia", "SIP/3.0\r\nVia"), "SIP/2.0 505"},
        {replaced("CSeq: 1 INVITE", "CSeq: 4294967296 INVITE"), "SIP/2.0 400"},
        {replaced("CSeq: 1 INVITE", "CSeq: -1 INVITE"), "SIP/2.0 400"},
        {replaced("CSeq: 1 INVITE", "CSeq: INVITE"), "SIP/2.0 400"},
    };
    for (const auto& c : cases) {
        sent.clear();
        EXPECT_LT(Receive(c.text), 0) << c.text.substr(0, 200);
        ASSERT_EQ(sent.size(), 1u) << c.text.substr(0, 200);
        // The first 11 characters are the version and the status code, as in "SIP/2.0 400", so the
        // reason phrase is left open.
        EXPECT_EQ(sent[0].StartLine().substr(0, 11), c.status) << c.text.substr(0, 200);
        EXPECT_EQ(Ch(1).Type(), kTypeIdle);
    }
    // A body shorter than its Content-Length promised is no message; a longer one is fine.
    EXPECT_EQ(Receive(replaced(cl, "Content-Length: 10")), 1);
    // Channel 1 is still free for this INVITE because none of the malformed ones took it.
    EXPECT_EQ(Ch(1).Type(), kTypeIn);
}

TEST_F(CallRules, LargestCSeqsAreCarriedWithoutOverflow) {
    Receive(Request("INVITE", "big@h", "z9hG4bK-big", 2147483647, "", Sdp()));
    Ch(1).SetLocalSdp(Sdp("127.0.0.1", 7000));
    ASSERT_EQ(Ch(1).Accept(), 0);
    EXPECT_NE(SentStarting("SIP/2.0 200")[0].text.find("CSeq: 2147483647 INVITE"),
              std::string::npos);
    const std::string tag = SentStarting("SIP/2.0 200")[0].Parsed().fields.GetParam("To", "tag");
    Receive(Request("ACK", "big@h", "z9hG4bK-bigack", 2147483647, tag, "", "", "ACK"));
    ASSERT_EQ(Ch(1).Bye(), 0);
    // The BYE counts on from the INVITE's 2147483647, the largest signed 32-bit value. 2147483648
    // fits only an unsigned one, hence the u.
    EXPECT_EQ(msgtext::CSeqNumber(SentStarting("BYE ").at(0).Parsed()), 2147483648u);
    // A reliable provisional answer with an RSeq beyond 32 bits is dropped, not acknowledged.
    ASSERT_EQ(Ch(2).CallOut("me", "sip:you@127.0.0.2:5062", Sdp("127.0.0.1")), 0);
    const SentMsg inv = SentStarting("INVITE ")[0];
    // 4294967296 is 2^32. Cut to 32 bits it would become 0, and a PRACK would acknowledge a number
    // that was never sent.
    Receive(ResponseTo(inv, 183, "Progress", "", "Require: 100rel\r\nRSeq: 4294967296\r\n"));
    EXPECT_TRUE(SentStarting("PRACK ").empty());
    clock.Advance(400000);   // past the repeat window
    // 2^32 - 1 is the largest RSeq that fits and has to reach the RAck unchanged.
    Receive(ResponseTo(inv, 183, "Progress", "", "Require: 100rel\r\nRSeq: 4294967295\r\n"));
    EXPECT_NE(SentStarting("PRACK ").at(0).text.find("RAck: 4294967295 1 INVITE"),
              std::string::npos);
}

TEST_F(CallRules, InfoDigitsAndBranchesStayBounded) {
    Receive(Request("INVITE", "info@h", "z9hG4bK-i0", 1, "", Sdp()));
    // Each INFO has its own branch and CSeq, so all 2000 count as new digits and not as repeats.
    for (int i = 0; i < 2000; ++i)
        Receive(Request("INFO", "info@h", "z9hG4bK-info" + std::to_string(i), 2 + i, "t",
                        "Signal=" + std::to_string(i % 10) + "\r\n"));
    char digits[4096] = {};
    EXPECT_EQ(Ch(1).TakeDigits(digits, sizeof digits), int(TagInfoDtmf::kMaxDigits));
    EXPECT_EQ(std::string(digits, 10), "0123456789");   // the first ones are kept
    // A separate object, used without a call, to look at the memory of branches alone. It must
    // stop growing at kMaxBranches although 1000 different ones arrive.
    TagInfoDtmf dtmf;
    for (int i = 0; i < 1000; ++i) {
        const std::string info = Request("INFO", "x@h", "z9hG4bK-b" + std::to_string(i), i + 1,
                                         "t", "Signal=1\r\n");
        dtmf.OnInfo(TagSipMsg(info.data(), int(info.size())));
    }
    EXPECT_EQ(dtmf.BranchCount(), TagInfoDtmf::kMaxBranches);
    // A recent branch is still recognised as a repeat.
    const std::string again = Request("INFO", "x@h", "z9hG4bK-b999", 1000, "t", "Signal=1\r\n");
    // Branch b999 was the last one in the loop, so it is still remembered and gives 0, no new
    // digit.
    EXPECT_EQ(dtmf.OnInfo(TagSipMsg(again.data(), int(again.size()))), 0);
}

}  // namespace

namespace {

// A request of the fixture with the From tag changed.
std::string WithFromTag(std::string text, const std::string& tag) {
    // Only the peer's tag matches, so To stays as it was. An empty tag removes the whole parameter
    // and does not leave "tag=" behind.
    const std::string from = ";tag=peertag";
    const size_t at = text.find(from);
    return text.replace(at, from.size(), tag.empty() ? "" : ";tag=" + tag);
}

}  // namespace

// An INFO is a digit only from the call's dialog: Call-ID, the peer's From tag and our To tag.
// Others get 481 and leave no digit, before and after the answer.
TEST_F(CallRules, InfoOutsideTheDialogGets481AndNoDigit) {
    Receive(Request("INVITE", "d@h", "z9hG4bK-d0", 1, "", Sdp()));
    Ch(1).SetLocalSdp(Sdp("127.0.0.1", 7000));
    ASSERT_EQ(Ch(1).Accept(), 0);
    const std::string own = SentStarting("SIP/2.0 200")[0].Parsed().fields.GetParam("To", "tag");
    Receive(Request("ACK", "d@h", "z9hG4bK-d0a", 1, own, "", "", "ACK"));
    struct Case {
        const char* name;
        std::string info;
        const char* answer;
    };
    // Each INFO carries a different digit, so the "5" read at the end shows which one got through.
    // Branches and CSeqs differ as well, so no refusal can come from taking one for a repeat.
    const Case cases[] = {
        {"stranger: other From tag, no To tag",
         WithFromTag(Request("INFO", "d@h", "z9hG4bK-d1", 2, "", "Signal=1\r\n"), "evil"), "481"},
        {"no From tag", WithFromTag(Request("INFO", "d@h", "z9hG4bK-d2", 3, own, "Signal=2\r\n"), ""),
         "481"},
        {"other To tag", Request("INFO", "d@h", "z9hG4bK-d3", 4, "nottheirs", "Signal=3\r\n"), "481"},
        {"no To tag", Request("INFO", "d@h", "z9hG4bK-d4", 5, "", "Signal=4\r\n"), "481"},
        {"the dialog's", Request("INFO", "d@h", "z9hG4bK-d5", 6, own, "Signal=5\r\n"), "200"},
    };
    for (const auto& c : cases) {
        sent.clear();
        Receive(c.info);
        ASSERT_EQ(sent.size(), 1u) << c.name;
        // The status code starts at position 8, after "SIP/2.0 ".
        EXPECT_EQ(sent[0].StartLine().substr(8, 3), c.answer) << c.name;
    }
    char digits[8] = {};
    EXPECT_EQ(Ch(1).TakeDigits(digits, sizeof digits), 1);
    EXPECT_STREQ(digits, "5");
}

// An incoming call that rings, is answered, has its media asked for twice and is acknowledged
// reads the peer's SDP once; a re-INVITE with an offer reads it once more.
TEST_F(CallRules, PeerSdpIsReadOncePerMessage) {
    // The counter is not reset between tests, so only the difference from this value is compared.
    const unsigned long before = PeerSdpReads();
    Receive(Request("INVITE", "once@h", "z9hG4bK-o0", 1, "", Sdp()));
    Ch(1).SetLocalSdp(Sdp("127.0.0.1", 7000));
    ASSERT_EQ(Ch(1).Provisional(180), 0);
    ASSERT_EQ(Ch(1).Accept(), 0);
    // These two calls are the ones that must use the stored result: a fresh read in each would
    // bring the count to 3.
    EXPECT_EQ(Ch(1).PeerMedia().port, 6000);
    EXPECT_EQ(Ch(1).PeerMedia().payload, 8);
    const std::string own = SentStarting("SIP/2.0 200")[0].Parsed().fields.GetParam("To", "tag");
    Receive(Request("ACK", "once@h", "z9hG4bK-o0a", 1, own, "", "", "ACK"));
    EXPECT_EQ(PeerSdpReads() - before, 1u);
    Receive(Request("INVITE", "once@h", "z9hG4bK-o1", 2, own, Sdp("127.0.0.2", 6100)));
    EXPECT_EQ(Ch(1).PeerMedia().port, 6100);
    EXPECT_EQ(PeerSdpReads() - before, 2u);
}

// A multipart body (as in RFC 4475 §3.1.1.11) is answered from its application/sdp part; one
// without such a part is not taken as SDP.
TEST_F(CallRules, MultipartInviteIsAnsweredFromItsSdpPart) {
    const std::string sdp = Sdp();
    // The CRLF before a boundary belongs to the boundary and not to the part, so PeerSdp() must
    // equal sdp without an extra line end.
    const std::string body = "--7a9cbec02ceef655\r\nContent-Type: application/sdp\r\n"
                             "Content-Transfer-Encoding: binary\r\n\r\n" + sdp +
                             "\r\n--7a9cbec02ceef655\r\nContent-Type: text/plain\r\n"
                             "Content-Transfer-Encoding: binary\r\n\r\nHello\r\n"
                             "--7a9cbec02ceef655--\r\n";
    std::string invite = Request("INVITE", "mp@h", "z9hG4bK-mp", 1, "", body);
    const std::string plain = "Content-Type: application/sdp\r\n";
    // Only the header changes, not the body, so the Content-Length that Request() wrote stays
    // right.
    invite.replace(invite.find(plain), plain.size(),
                   "Content-Type: multipart/mixed;boundary=7a9cbec02ceef655\r\n");
    Receive(invite);
    EXPECT_TRUE(SentStarting("SIP/2.0 400").empty());
    EXPECT_EQ(Ch(1).PeerSdp(), sdp);
    Ch(1).SetLocalSdp(Sdp("127.0.0.1", 7000));
    ASSERT_EQ(Ch(1).Accept(), 0);
    const auto ok = SentStarting("SIP/2.0 200");
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_NE(ok[0].text.find("m=audio 7000 RTP/AVP 8"), std::string::npos);
}

// Hold offers: the null address (RFC 3264 §8.4) and sendonly are answered like any offer, and
// the peer's media then takes no audio from us; recvonly and sendrecv do.
TEST_F(CallRules, HoldOffersAreAnsweredAndTakeNoAudio) {
    struct Case {
        const char* name;
        std::string offer;
        bool takesAudio;
    };
    // takesAudio is seen from the peer: one that only sends or is inactive wants nothing from us.
    // The first case names no direction to stop us; the null address alone does it.
    const Case cases[] = {
        {"c=0.0.0.0", Sdp("0.0.0.0"), false},
        {"sendonly", WithDirection("sendonly"), false},
        {"inactive", WithDirection("inactive"), false},
        {"recvonly", WithDirection("recvonly"), true},
        {"sendrecv", Sdp(), true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "hd" + std::to_string(++n) + "@h";
        Receive(Request("INVITE", id, "z9hG4bK-" + id, 1, "", c.offer));
        Ch(n).SetLocalSdp(Sdp("127.0.0.1", 7000));
        sent.clear();
        // A hold offer is still a normal offer: Accept must succeed and send one 200, and only the
        // media side treats it differently.
        ASSERT_EQ(Ch(n).Accept(), 0);
        EXPECT_EQ(SentStarting("SIP/2.0 200").size(), 1u);
        EXPECT_EQ(Ch(n).PeerMedia().TakesAudio(), c.takesAudio);
    }
}
