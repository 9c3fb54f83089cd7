// A channel's transaction users stay until the stack stops; one that returns to idle keeps no
// copy of its call's messages, so memory does not climb with every user that ever held a call.
#include "sip_stack_fixture.h"

namespace {

class IdleUser : public StackTest {
protected:
    enum Kind { kAnsweredPeerBye, kCancelled, kNeverAcked, kOutgoingOwnBye };

    // A call of the kind on channel 1, up to its end by either side or by the caller's silence.
    void Call(Kind kind, const std::string& id) {
        if (kind == kOutgoingOwnBye) {
            ASSERT_EQ(Ch(1).CallOut("sip:me@127.0.0.1", "sip:you@127.0.0.2:5062", Sdp("127.0.0.1")), 0);
            Receive(ResponseTo(SentStarting("INVITE ").back(), 200, "OK", Sdp()));
            ASSERT_EQ(Ch(1).Bye(), 0);
            Receive(ResponseTo(SentStarting("BYE ").back(), 200, "OK"));
            return;
        }
        Receive(Request("INVITE", id, "z9hG4bK-" + id, 1, "", Sdp()));
        if (kind == kCancelled) {
            Ch(1).Provisional(180);
            Receive(Request("CANCEL", id, "z9hG4bK-" + id, 1, "", "", "", "CANCEL"));
            return;
        }
        Ch(1).SetLocalSdp(Sdp("127.0.0.1", 7000));
        ASSERT_EQ(Ch(1).Accept(), 0);
        if (kind == kNeverAcked) return;
        const std::string tag = SentStarting("SIP/2.0 200")[0].Parsed().fields.GetParam("To", "tag");
        Receive(Request("ACK", id, "z9hG4bK-a" + id, 1, tag, "", "", "ACK"));
        Receive(Request("BYE", id, "z9hG4bK-b" + id, 2, tag));
    }

    // Ends the call on channel 1 and lets its end phase pass: the user that carried it.
    TagBaseTU& EndAndWait() {
        TagBaseTU& ended = Ch(1);
        EXPECT_TRUE(ended.HoldsCallCopies());
        ended.End();
        Run(5100);
        EXPECT_EQ(ended.Type(), kTypeIdle);
        return ended;
    }
};

TEST_F(IdleUser, EndedCallsLeaveNoMessageCopies) {
    const std::pair<Kind, const char*> cases[] = {
        {kAnsweredPeerBye, "answered, peer hangs up"},
        {kCancelled, "cancelled while ringing"},
        {kNeverAcked, "answered, never acknowledged"},
        {kOutgoingOwnBye, "outgoing, our hang-up"},
    };
    int n = 0;
    for (const auto& [kind, name] : cases) {
        SCOPED_TRACE(name);
        sent.clear();
        Call(kind, "idle" + std::to_string(++n) + "@h");
        EXPECT_FALSE(EndAndWait().HoldsCallCopies());
    }
}

// A user emptied at idle takes the next call in full: the INVITE is answered and the dialog's
// own requests (BYE) are built from the new call's copies.
TEST_F(IdleUser, ReleasedUserCarriesTheNextCall) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        sent.clear();
        const std::string id = "next" + std::to_string(round) + "@h";
        ASSERT_EQ(Receive(Request("INVITE", id, "z9hG4bK-n" + std::to_string(round), 1, "", Sdp())), 1);
        Ch(1).SetLocalSdp(Sdp("127.0.0.1", 7000));
        ASSERT_EQ(Ch(1).Accept(), 0);
        const auto ok = SentStarting("SIP/2.0 200");
        ASSERT_EQ(ok.size(), 1u);
        EXPECT_EQ(ok[0].Parsed().callId, id);
        const std::string tag = ok[0].Parsed().fields.GetParam("To", "tag");
        Receive(Request("ACK", id, "z9hG4bK-na" + std::to_string(round), 1, tag, "", "", "ACK"));
        ASSERT_EQ(Ch(1).Bye(), 0);
        const auto bye = SentStarting("BYE ");
        ASSERT_EQ(bye.size(), 1u);
        EXPECT_EQ(bye[0].Parsed().callId, id);
        EXPECT_EQ(bye[0].Parsed().fields.GetParam("To", "tag"), "peertag");
        Receive(ResponseTo(bye[0], 200, "OK"));
        EXPECT_FALSE(EndAndWait().HoldsCallCopies());
    }
}

}  // namespace
