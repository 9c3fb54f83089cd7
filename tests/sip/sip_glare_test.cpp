// Channel claims from two threads: the dispatcher with an INVITE and the application with a call.
#include <atomic>
#include <mutex>
#include <thread>

#include "sip_stack_fixture.h"

namespace {

// An INVITE arriving while the application places a call on the same channel: one of them gets
// the channel, never both.
TEST(CallGlare, IncomingInviteAndCallOutNeverShareAChannel) {
    plat::ManualClock clock;
    plat::SetClockSource(&clock);
    std::mutex sentLock;
    std::vector<std::string> sent;
    TagUADriver::Options opt;
    opt.openTransport = false;
    opt.startThreads = false;
    opt.channels = 2;
    opt.sendHook = [&](TagRawMsg& m) {
        std::lock_guard<std::mutex> g(sentLock);
        sent.emplace_back(m.Data(), size_t(m.Length()));
        return m.Length();
    };
    TagUADriver driver(opt);
    ASSERT_EQ(driver.Start(), 0);
    int both = 0, outWon = 0, inWon = 0;
    for (int round = 0; round < 300; ++round) {
        const std::string invite = StackTest::Request("INVITE", "glare" + std::to_string(round) +
                                                      "@h", "z9hG4bK-g" + std::to_string(round),
                                                      1, "", StackTest::Sdp());
        driver.PushRawMsg(TagRawMsg(std::string("127.0.0.2:5062"), invite.data(),
                                    int(invite.size())));
        // The application reaches a channel by its number: after an end it may be another user.
        TagBaseTU& ch1 = *driver.GetChannel(1);
        std::atomic<int> outResult{1};
        std::thread caller([&] {
            outResult = ch1.CallOut("me", "sip:you@127.0.0.3:5062", StackTest::Sdp("127.0.0.1"));
        });
        driver.ProcRecvRawMsg();
        caller.join();
        TagBaseTU& ch2 = *driver.GetChannel(2);
        if (outResult == 0) {
            ++outWon;
            EXPECT_EQ(ch1.Type(), kTypeOut);
            EXPECT_NE(ch1.CallIdCopy(), "glare" + std::to_string(round) + "@h");
            EXPECT_EQ(ch2.Type(), kTypeIn);   // the INVITE went to the next channel
        } else {
            ++inWon;
            EXPECT_LT(outResult.load(), 0);
            EXPECT_EQ(ch1.Type(), kTypeIn);
            EXPECT_EQ(ch1.CallIdCopy(), "glare" + std::to_string(round) + "@h");
        }
        if (ch1.Type() == kTypeOut && ch1.CallIdCopy().find("glare") == 0) ++both;
        ch1.End();
        ch2.End();
        for (int t = 0; t < 90; ++t) {
            clock.Advance(60000);
            driver.TickAll();
        }
        ASSERT_EQ(ch1.Type(), kTypeIdle);
        ASSERT_EQ(ch2.Type(), kTypeIdle);
    }
    EXPECT_EQ(both, 0);
    EXPECT_EQ(outWon + inWon, 300);
    driver.Stop();
    plat::SetClockSource(nullptr);
}

}  // namespace
