// Dialogs that end while the other side is still answering: our BYE after the ACK of our 2xx, a
// 2xx that crosses our CANCEL, and the 2xx of a second fork.
#include "sip_stack_fixture.h"

namespace {

class DialogEnd : public StackTest {
protected:
    // An outgoing call on channel 1 that rang; the INVITE sent.
    SentMsg Ringing() {
        EXPECT_EQ(Ch(1).CallOut("me", "sip:you@127.0.0.2:5062", Sdp("127.0.0.1", 7000)), 0);
        const SentMsg invite = SentStarting("INVITE ")[0];
        Receive(ResponseTo(invite, 180, "Ringing"));
        EXPECT_EQ(Ch(1).CallStateByte(), kStRinging);
        return invite;
    }
    static std::string WithTag(std::string text, const std::string& tag) {
        const size_t at = text.find(";tag=uastag");
        if (at != std::string::npos) text.replace(at, 11, ";tag=" + tag);
        return text;
    }
    // Index in sent of the first message starting with prefix at or after from; -1 when none.
    int IndexOf(const std::string& prefix, size_t from = 0) const {
        for (size_t i = from; i < sent.size(); ++i)
            if (sent[i].text.compare(0, prefix.size(), prefix) == 0) return int(i);
        return -1;
    }
};

// The line hangs up 1 s after answering a caller whose ACK is late or never comes.
TEST_F(DialogEnd, ByeWaitsForTheAckOfOur200) {
    struct Case {
        const char* name;
        bool endsCall;    // sip_call_end right after the BYE request
        int ackAfterMs;   // -1: the caller never acknowledges
        uint32_t byeByMs; // the BYE has gone out by then (from the hang-up)
    };
    for (const Case& c : {Case{"ack later", false, 3000, 3100}, Case{"ack after end", true, 3000, 3100},
                          Case{"no ack", true, -1, 32100}}) {
        SCOPED_TRACE(c.name);
        sent.clear();
        const std::string id = std::string("w-") + c.name + "@h";
        Receive(Request("INVITE", id, "z9hG4bK-w" + std::to_string(c.ackAfterMs) + c.name[0], 1, "", Sdp()));
        TagBaseTU& call = Ch(1);
        call.SetLocalSdp(Sdp("127.0.0.1", 7000));
        ASSERT_EQ(call.Accept(), 0);
        const std::string tag = SentStarting("SIP/2.0 200")[0].Parsed().fields.GetParam("To", "tag");
        Run(1000);
        ASSERT_EQ(call.Bye(), 0);
        EXPECT_EQ(call.CallStateByte(), kStByeSent);
        if (c.endsCall) call.End();
        if (c.ackAfterMs > 0) {
            Run(uint32_t(c.ackAfterMs - 1000));
            EXPECT_TRUE(SentStarting("BYE ").empty());
            const size_t oks = SentStarting("SIP/2.0 200").size();
            EXPECT_GE(oks, 3u);   // the 200 is still repeated while the BYE waits
            Receive(Request("ACK", id, "z9hG4bK-wa", 1, tag, "", "", "ACK"));
        }
        Run(c.byeByMs - uint32_t(c.ackAfterMs > 0 ? c.ackAfterMs : 1000));
        const auto byes = SentStarting("BYE ");
        ASSERT_EQ(byes.size(), 1u);
        EXPECT_EQ(byes[0].Parsed().callId, id);
        EXPECT_EQ(byes[0].Parsed().fields.GetParam("From", "tag"), tag);
        // The BYE's answer ends it; the channel number is free again.
        Receive(ResponseTo(byes[0], 200, "OK"));
        if (!c.endsCall) call.End();
        Run(5100);
        EXPECT_EQ(call.Type(), kTypeIdle);
        EXPECT_EQ(SentStarting("BYE ").size(), 1u);
    }
}

// We cancel a ringing call and the callee's 200 crosses the CANCEL: it is acknowledged and the
// call then ended with a BYE, whether or not the line already ended the call.
TEST_F(DialogEnd, TwoHundredCrossingOurCancelIsAcknowledgedThenEnded) {
    for (const bool endedFirst : {false, true}) {
        SCOPED_TRACE(endedFirst ? "ended before the 200" : "200 before the end");
        sent.clear();
        const SentMsg invite = Ringing();
        TagBaseTU& call = Ch(1);
        ASSERT_EQ(call.Cancel(), 0);
        if (endedFirst) call.End();
        Receive(ResponseTo(invite, 200, "OK", Sdp()));
        const int ack = IndexOf("ACK ");
        const int bye = IndexOf("BYE ");
        ASSERT_GE(ack, 0);
        ASSERT_GT(bye, ack);
        const TagSipMsg b = sent[size_t(bye)].Parsed();
        EXPECT_EQ(b.fields.GetParam("To", "tag"), "uastag");
        EXPECT_EQ(b.callId, invite.Parsed().callId);
        EXPECT_EQ(call.CallStateByte(), kStCancelled);   // never shown connected
        if (!endedFirst) call.End();
        // The BYE is repeated until answered, then the ended call frees its user.
        Run(600);
        EXPECT_EQ(SentStarting("BYE ").size(), 2u);
        Receive(ResponseTo(sent[size_t(bye)], 200, "OK"));
        Run(5100);
        EXPECT_EQ(SentStarting("BYE ").size(), 2u);
        EXPECT_EQ(call.Type(), kTypeIdle);
    }
}

// A forked INVITE answered 2xx by two callees: the first keeps the call, the second is
// acknowledged and ended at once; the call's own dialog and target stay the first one's.
TEST_F(DialogEnd, SecondForkTwoHundredIsAcknowledgedAndEnded) {
    const SentMsg invite = Ringing();
    Receive(WithTag(ResponseTo(invite, 200, "OK", Sdp()), "forkA"));
    EXPECT_EQ(Ch(1).CallStateByte(), kStConnected);
    ASSERT_EQ(SentStarting("ACK ").size(), 1u);
    clock.Advance(50000);   // within the repeat window: still another message
    const std::string second =
        WithTag(ResponseTo(invite, 200, "OK", Sdp(), ""), "forkB");
    std::string fromB = second;
    const size_t c = fromB.find("Contact: <sip:callee@127.0.0.2:5062>");
    fromB.replace(c, 36, "Contact: <sip:other@127.0.0.4:5064>");
    Receive(fromB, "127.0.0.4:5064");
    const auto acks = SentStarting("ACK ");
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[1].Parsed().fields.GetParam("To", "tag"), "forkB");
    EXPECT_EQ(acks[1].addr.ip, "127.0.0.4");
    const auto byes = SentStarting("BYE ");
    ASSERT_EQ(byes.size(), 1u);
    EXPECT_EQ(byes[0].Parsed().fields.GetParam("To", "tag"), "forkB");
    EXPECT_EQ(byes[0].StartLine(), "BYE sip:other@127.0.0.4:5064 SIP/2.0");
    EXPECT_EQ(Ch(1).CallStateByte(), kStConnected);
    // The call's own hang-up goes to the first callee.
    ASSERT_EQ(Ch(1).Bye(), 0);
    const auto mine = SentStarting("BYE ");
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[1].Parsed().fields.GetParam("To", "tag"), "forkA");
    EXPECT_EQ(mine[1].StartLine(), "BYE sip:callee@127.0.0.2:5062 SIP/2.0");
}

}  // namespace
