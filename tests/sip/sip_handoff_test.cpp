// A channel number passing from one call to the next: the line's sip_call_end frees the number
// at once, the ended call finishes its end phase apart from it, and the line never reads the
// ended call's state for the new one.
#include <atomic>
#include <mutex>
#include <thread>

#include "sip_stack_fixture.h"

namespace {

class Handoff : public StackTest {
protected:
    void Configure(TagUADriver::Options& opt) override { opt.channels = 2; }

    // An answered and acknowledged call on channel 1; its To tag.
    std::string Answered(const std::string& callId) {
        Receive(Request("INVITE", callId, "z9hG4bK-" + callId, 1, "", Sdp()));
        EXPECT_EQ(Ch(1).CallIdCopy(), callId);
        Ch(1).SetLocalSdp(Sdp("127.0.0.1", 7000));
        EXPECT_EQ(Ch(1).Accept(), 0);
        const std::string tag = SentStarting("SIP/2.0 200")[0].Parsed().fields.GetParam("To", "tag");
        Receive(Request("ACK", callId, "z9hG4bK-ack" + callId, 1, tag, "", "", "ACK"));
        return tag;
    }
};

TEST_F(Handoff, NextInviteTakesTheNumberAtOnceWhileTheEndedCallFinishes) {
    Answered("h1@h");
    TagBaseTU& ended = Ch(1);
    ASSERT_EQ(ended.Bye(), 0);
    ended.End();
    // The next caller gets the same number 1 ms later, not 503 and not the next channel.
    clock.Advance(1000);
    Receive(Request("INVITE", "h2@h", "z9hG4bK-h2", 1, "", Sdp()));
    EXPECT_EQ(Ch(1).CallIdCopy(), "h2@h");
    EXPECT_EQ(Ch(1).Type(), kTypeIn);
    EXPECT_EQ(Ch(1).CallStateByte(), kStInvite);
    EXPECT_EQ(Ch(2).Type(), kTypeIdle);
    EXPECT_TRUE(SentStarting("SIP/2.0 503").empty());
    // The old call's answer to our BYE reaches the ended call, not the new one.
    const auto bye = SentStarting("BYE ");
    ASSERT_EQ(bye.size(), 1u);
    EXPECT_EQ(Receive(ResponseTo(bye[0], 200, "OK")), 1);
    Run(600);
    EXPECT_EQ(SentStarting("BYE ").size(), 1u);   // answered: not resent
    EXPECT_EQ(Ch(1).CallStateByte(), kStInvite);
    EXPECT_EQ(Ch(1).Provisional(180), 0);
    EXPECT_EQ(Ch(1).Accept(), 0);
    EXPECT_TRUE(SentStarting("SIP/2.0 480").empty());
}

TEST_F(Handoff, PeerHangUpRepeatedAfterTheEndIsAnsweredByTheEndedCall) {
    const std::string tag = Answered("p1@h");
    const std::string bye = Request("BYE", "p1@h", "z9hG4bK-p1bye", 2, tag);
    Receive(bye);
    EXPECT_EQ(Ch(1).CallStateByte(), kStPeerBye);
    Ch(1).End();
    Receive(Request("INVITE", "p2@h", "z9hG4bK-p2", 1, "", Sdp()));
    EXPECT_EQ(Ch(1).CallIdCopy(), "p2@h");
    // Our 200 to the BYE was lost: the repeat gets 200 again, the new call stays as it is.
    clock.Advance(1000000);
    const size_t oks = SentStarting("SIP/2.0 200").size();
    Receive(bye);
    EXPECT_EQ(SentStarting("SIP/2.0 200").size(), oks + 1);
    EXPECT_EQ(SentStarting("SIP/2.0 200").back().Parsed().callId, "p1@h");
    EXPECT_EQ(Ch(1).CallStateByte(), kStInvite);
    // Past its end phase the old call is gone.
    Run(5000);
    Receive(bye);
    EXPECT_EQ(SentStarting("SIP/2.0 481").size(), 1u);
}

// Every user of a number still ending a call (calls ended within 5 s of each other): the number
// waits for one of them and a new caller takes the next channel.
TEST_F(Handoff, NumberWaitsWhenAllItsUsersAreEnding) {
    for (int i = 0; i < 8; ++i) {
        const std::string id = "n" + std::to_string(i) + "@h";
        Receive(Request("INVITE", id, "z9hG4bK-" + id, 1, "", Sdp()));
        ASSERT_EQ(Ch(1).CallIdCopy(), id);
        Ch(1).Reject(486);
        Ch(1).End();
        clock.Advance(100000);
    }
    EXPECT_EQ(driver->ChannelUsers(1), 8);
    Receive(Request("INVITE", "n8@h", "z9hG4bK-n8", 1, "", Sdp()));
    EXPECT_EQ(Ch(2).CallIdCopy(), "n8@h");
    Run(5100);
    Receive(Request("INVITE", "n9@h", "z9hG4bK-n9", 1, "", Sdp()));
    EXPECT_EQ(Ch(1).CallIdCopy(), "n9@h");
    EXPECT_EQ(driver->ChannelUsers(1), 8);
}

// The line hangs up (BYE, sip_call_end) on one thread while the next INVITE is dispatched on
// another: the INVITE finds the number busy (503) or takes it as a new call, and whenever the
// line sees an incoming call on its number, that call's state is its own.
TEST(HandoffThreads, LineNeverReadsTheEndedCallsStateForTheNewOne) {
    plat::ManualClock clock;
    plat::SetClockSource(&clock);
    std::mutex sentLock;
    std::vector<std::string> sent;
    TagUADriver::Options opt;
    opt.openTransport = false;
    opt.startThreads = false;
    opt.channels = 1;
    opt.regUsersFile.clear();
    opt.sendHook = [&](TagRawMsg& m) {
        std::lock_guard<std::mutex> g(sentLock);
        sent.emplace_back(m.Data(), size_t(m.Length()));
        return m.Length();
    };
    TagUADriver driver(opt);
    ASSERT_EQ(driver.Start(), 0);
    auto push = [&](const std::string& text) {
        driver.PushRawMsg(TagRawMsg(std::string("127.0.0.2:5062"), text.data(), int(text.size())));
        driver.ProcRecvRawMsg();
    };
    int taken = 0, busy = 0, stale = 0;
    std::string id = "t0@h";
    push(StackTest::Request("INVITE", id, "z9hG4bK-" + id, 1, "", StackTest::Sdp()));
    for (int round = 1; round <= 300; ++round) {
        TagBaseTU& ch = *driver.GetChannel(1);
        ASSERT_EQ(ch.CallIdCopy(), id);
        ch.SetLocalSdp(StackTest::Sdp("127.0.0.1", 7000));
        ASSERT_EQ(ch.Accept(), 0);
        push(StackTest::Request("ACK", id, "z9hG4bK-a" + id, 1, "x", "", "", "ACK"));
        const std::string next = "t" + std::to_string(round) + "@h";
        std::atomic<bool> dispatched{false}, ended{false};
        std::thread line([&] {
            ch.Bye();
            ch.End();
            ended = true;
            for (;;) {
                const bool last = dispatched.load();
                TagBaseTU& now = *driver.GetChannel(1);
                const uint8_t type = now.Type();
                const uint8_t state = now.CallStateByte();
                if (type == kTypeIn && state != kStIdle && state != kStInvite) ++stale;
                if (last) break;
            }
        });
        // Every other round the next call comes only after the end (a slow thread start, as under
        // TSan, would otherwise put every dispatch before it); the rest race the end.
        if (round % 2 == 0)
            while (!ended) std::this_thread::yield();
        push(StackTest::Request("INVITE", next, "z9hG4bK-" + next, 1, "", StackTest::Sdp()));
        dispatched = true;
        line.join();
        for (int t = 0; t < 90; ++t) {
            clock.Advance(60000);
            driver.TickAll();
        }
        if (driver.GetChannel(1)->CallIdCopy() == next) {
            ++taken;
            id = next;
        } else {
            ++busy;   // dispatched before the end: refused while the line was in its call
            id = "t" + std::to_string(round) + "b@h";
            push(StackTest::Request("INVITE", id, "z9hG4bK-" + id, 1, "", StackTest::Sdp()));
        }
    }
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(taken + busy, 300);
    EXPECT_GT(taken, 0);
    int refusedBusy = 0;
    for (const std::string& s : sent) {
        EXPECT_NE(s.rfind("SIP/2.0 480", 0), 0u) << s;
        if (s.rfind("SIP/2.0 503", 0) == 0) ++refusedBusy;
    }
    EXPECT_EQ(refusedBusy, busy);
    driver.Stop();
    plat::SetClockSource(nullptr);
}

}  // namespace
