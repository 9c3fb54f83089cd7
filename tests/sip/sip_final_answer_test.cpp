// Every incoming INVITE ends with a final answer and every channel comes back to idle: channels
// that take no calls, calls nobody takes, cancels, and requests outside the call's dialog.
#include "sip_stack_fixture.h"

namespace {

using FinalAnswer = StackTest;

std::string Invite(const std::string& id, const std::string& branch) {
    return StackTest::Request("INVITE", id, branch, 1, "", StackTest::Sdp());
}

TEST_F(FinalAnswer, InvitesGoOnlyToChannelsThatTakeCalls) {
    Ch(1).SetTakesCalls(false);
    Ch(2).SetTakesCalls(false);
    EXPECT_EQ(Receive(Invite("t1@h", "z9hG4bK-t1")), 1);
    EXPECT_EQ(Ch(1).Type(), kTypeIdle);
    EXPECT_EQ(Ch(3).Type(), kTypeIn);
    for (int k = 1; k <= driver->ChannelCount(); ++k) Ch(k).SetTakesCalls(false);
    EXPECT_EQ(Receive(Invite("t2@h", "z9hG4bK-t2")), 1);
    const auto busy = SentStarting("SIP/2.0 503");
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(busy[0].Parsed().callId, "t2@h");
    EXPECT_EQ(Ch(4).Type(), kTypeIdle);
}

TEST_F(FinalAnswer, CallNobodyTakesIsRefusedWith480AndFreesItsChannel) {
    Receive(Invite("n1@h", "z9hG4bK-n1"));
    Run(TagBaseTU::kTakeLimitMs - 300);
    EXPECT_TRUE(SentStarting("SIP/2.0 480").empty());
    EXPECT_EQ(Ch(1).CallStateByte(), kStInvite);
    Run(400);
    EXPECT_EQ(SentStarting("SIP/2.0 480 Temporarily Unavailable").size(), 1u);
    EXPECT_EQ(Ch(1).CallStateByte(), kStRejected);
    Run(5100);
    EXPECT_EQ(Ch(1).Type(), kTypeIdle);
    // A call the application alerted is its own to end: no 480, the channel stays.
    sent.clear();
    Receive(Invite("n2@h", "z9hG4bK-n2"));
    ASSERT_EQ(Ch(1).Provisional(180), 0);
    Run(TagBaseTU::kTakeLimitMs + 6000);
    EXPECT_TRUE(SentStarting("SIP/2.0 480").empty());
    EXPECT_EQ(Ch(1).CallStateByte(), kStRinging);
    // Released without a final answer, it still gets one.
    Ch(1).End();
    EXPECT_EQ(SentStarting("SIP/2.0 480").size(), 1u);
    Run(5100);
    EXPECT_EQ(Ch(1).Type(), kTypeIdle);
}

TEST_F(FinalAnswer, CancelledCallNobodyTookFreesItsChannel) {
    Receive(Invite("c1@h", "z9hG4bK-c1"));
    Receive(Request("CANCEL", "c1@h", "z9hG4bK-c1", 1, "", "", "", "CANCEL"));
    EXPECT_EQ(SentStarting("SIP/2.0 487").size(), 1u);
    EXPECT_EQ(Ch(1).CallStateByte(), kStCancelled);
    Run(5100);
    EXPECT_EQ(Ch(1).Type(), kTypeIdle);
    EXPECT_TRUE(SentStarting("SIP/2.0 480").empty());
    // Cancelled while ringing: the answers to the CANCEL and the INVITE carry the ringing's tag.
    sent.clear();
    Receive(Invite("c2@h", "z9hG4bK-c2"));
    ASSERT_EQ(Ch(1).Provisional(180), 0);
    Receive(Request("CANCEL", "c2@h", "z9hG4bK-c2", 1, "", "", "", "CANCEL"));
    const std::string tag = SentStarting("SIP/2.0 180")[0].Parsed().fields.GetParam("To", "tag");
    ASSERT_EQ(SentStarting("SIP/2.0 200").size(), 1u);
    EXPECT_EQ(SentStarting("SIP/2.0 200")[0].Parsed().fields.GetParam("To", "tag"), tag);
    EXPECT_EQ(SentStarting("SIP/2.0 487")[0].Parsed().fields.GetParam("To", "tag"), tag);
    // Alerted by the application, the call is the application's to end.
    Run(5100);
    EXPECT_EQ(Ch(1).Type(), kTypeIn);
}

// Requests of a pending or ended call that belong to no dialog of it: answered, never taken
// into a transaction that would wedge the INVITE.
TEST_F(FinalAnswer, RequestsOutsideTheCallsDialogAreRefused) {
    struct Case {
        const char* name;
        bool alert, accept;   // what the application did before the request
        std::string method, branch, toTag, cseqMethod;
        int cseq;
        const char* answer;   // start of the answer the request gets
        uint8_t state;        // the channel's state afterwards
    };
    const Case cases[] = {
        {"BYE without To tag", false, false, "BYE", "z9hG4bK-x2", "", "", 2, "SIP/2.0 481", kStInvite},
        {"BYE with a strange tag", true, false, "BYE", "z9hG4bK-x2", "other", "", 2, "SIP/2.0 481", kStRinging},
        {"second INVITE on its own branch", false, false, "INVITE", "z9hG4bK-x2", "", "", 1, "SIP/2.0 482",
         kStInvite},
        {"re-INVITE before the answer", true, false, "INVITE", "z9hG4bK-x2", "own", "", 2, "SIP/2.0 491",
         kStRinging},
        {"CANCEL of another branch", false, false, "CANCEL", "z9hG4bK-x2", "", "CANCEL", 1, "SIP/2.0 481",
         kStInvite},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "x" + std::to_string(++n) + "@h";
        sent.clear();
        Receive(Invite(id, "z9hG4bK-x1"));
        TagBaseTU& ch = Ch(1);
        if (c.alert) {
            ASSERT_EQ(ch.Provisional(180), 0);
        }
        if (c.accept) {
            ASSERT_EQ(ch.Accept(), 0);
        }
        const std::string own =
            c.alert ? SentStarting("SIP/2.0 180")[0].Parsed().fields.GetParam("To", "tag") : "";
        const std::string tag = c.toTag == "own" ? own : c.toTag;
        clock.Advance(5000);
        const size_t before = sent.size();
        EXPECT_EQ(Receive(Request(c.method, id, c.branch, c.cseq, tag, "", "", c.cseqMethod)), 1);
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().StartLine().compare(0, 11, c.answer), 0) << sent.back().StartLine();
        EXPECT_EQ(ch.CallStateByte(), c.state);
        // The INVITE is still the application's to answer (or answered).
        if (!c.accept) {
            EXPECT_EQ(ch.Accept(), 0);
            const auto oks = SentStarting("SIP/2.0 200");
            ASSERT_EQ(oks.size(), 1u);
            EXPECT_NE(oks[0].text.find("CSeq: 1 INVITE"), std::string::npos);
        }
        ch.End();
        Run(5100);
        ASSERT_EQ(ch.Type(), kTypeIdle);
    }
}

TEST_F(FinalAnswer, ByeEndsTheEarlyDialogAndOnlyAnAnsweredCallOnce) {
    // In the early dialog: 200 for the BYE, 487 for the INVITE.
    Receive(Invite("b1@h", "z9hG4bK-b1"));
    ASSERT_EQ(Ch(1).Provisional(180), 0);
    const std::string tag = SentStarting("SIP/2.0 180")[0].Parsed().fields.GetParam("To", "tag");
    Receive(Request("BYE", "b1@h", "z9hG4bK-b1b", 2, tag));
    ASSERT_EQ(SentStarting("SIP/2.0 200").size(), 1u);
    EXPECT_NE(SentStarting("SIP/2.0 200")[0].text.find("CSeq: 2 BYE"), std::string::npos);
    EXPECT_EQ(SentStarting("SIP/2.0 487").size(), 1u);
    EXPECT_EQ(Ch(1).CallStateByte(), kStCancelled);
    // A BYE after the call was cancelled: no such call leg.
    Receive(Request("BYE", "b1@h", "z9hG4bK-b1c", 3, tag));
    EXPECT_EQ(SentStarting("SIP/2.0 481").size(), 1u);
    Ch(1).End();
    Run(5100);

    // An answered call: the first BYE hangs it up, a second one is refused.
    sent.clear();
    Receive(Invite("b2@h", "z9hG4bK-b2"));
    ASSERT_EQ(Ch(1).Accept(), 0);
    const std::string tag2 = SentStarting("SIP/2.0 200")[0].Parsed().fields.GetParam("To", "tag");
    Receive(Request("ACK", "b2@h", "z9hG4bK-b2a", 1, tag2, "", "", "ACK"));
    Receive(Request("BYE", "b2@h", "z9hG4bK-b2b", 2, tag2));
    EXPECT_EQ(Ch(1).CallStateByte(), kStPeerBye);
    EXPECT_EQ(SentStarting("SIP/2.0 200").size(), 2u);
    Receive(Request("BYE", "b2@h", "z9hG4bK-b2c", 3, tag2));
    EXPECT_EQ(SentStarting("SIP/2.0 481").size(), 1u);
    EXPECT_EQ(SentStarting("SIP/2.0 200").size(), 2u);
}

}  // namespace
