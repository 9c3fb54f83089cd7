// A SIP line waiting for a call sleeps until something happens to it: the stack's announcement
// of a change of its channel, a stop (or reload), or a hang-up request wakes it at once.
#include "ChannelWake.h"
#include "Clock.h"
#include "ScriptedSip.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Ms = std::chrono::milliseconds;

// The answer's pauses pass at once; the waits for the channel take real time.
struct WaitingLine : ::testing::Test {
    plat::ManualClock clock;
    ScriptedSipLine line;
    std::atomic<int> looks{0};
    std::atomic<bool> ringNow{false};
    std::atomic<bool> returned{false};
    int waitResult = -9;
    std::thread waiter;

    void SetUp() override {
        plat::SetClockSource(&clock);
        line.Sip().realWaits = true;
        line.Sip().onTypeRead = [this](ScriptedSip& sip) {
            ++looks;
            if (ringNow.exchange(false)) sip.Ring();
        };
        waiter = std::thread([this] {
            waitResult = line.WaitRing(1);
            returned = true;
        });
        ASSERT_TRUE(Until([this] { return looks.load() > 0; }));
    }
    void TearDown() override {
        line.SetStop(true);
        if (waiter.joinable()) waiter.join();
        plat::SetClockSource(nullptr);
    }
    // Whether done() came true within a bound well below the line's own look interval.
    template <class F>
    static bool Until(F done) {
        const auto end = std::chrono::steady_clock::now() + Ms(1000);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(Ms(2));
        }
        return true;
    }
};

TEST_F(WaitingLine, SleepsUntilTheStackAnnouncesItsChannelThenAnswers) {
    std::this_thread::sleep_for(Ms(600));
    EXPECT_LE(looks.load(), 1);   // no polling meanwhile
    ringNow = true;
    channelwake::Notify(line.SipChannel());   // as the stack does on the INVITE
    ASSERT_TRUE(Until([this] { return returned.load(); }));
    waiter.join();
    EXPECT_EQ(waitResult, 0);
    EXPECT_EQ(line.CallState(), 1);
    EXPECT_EQ(line.Sip().accepts, 1);
}

TEST_F(WaitingLine, StopEndsTheWaitAtOnce) {
    line.SetStop(true);   // what a stop or a reload of the line's flow does
    ASSERT_TRUE(Until([this] { return returned.load(); }));
    EXPECT_EQ(waitResult, 0);
    EXPECT_EQ(line.Sip().accepts, 0);
}

TEST_F(WaitingLine, HangupRequestIsSeenAtOnceAndTheLineWaitsOn) {
    const int before = looks.load();
    line.RequestHangup();
    ASSERT_TRUE(Until([&] { return looks.load() > before; }));
    std::this_thread::sleep_for(Ms(50));
    EXPECT_FALSE(returned.load());
}

// A change that comes between the line's look and its sleep is not lost.
TEST(ChannelWake, ChangeAfterTheMarkEndsTheWait) {
    const int ch = 7;
    const uint64_t mark = channelwake::Mark(ch);
    channelwake::Notify(ch);
    const auto t0 = std::chrono::steady_clock::now();
    channelwake::Wait(ch, mark, 5000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, Ms(1000));
    // Nothing new: the wait lasts its time.
    const auto t1 = std::chrono::steady_clock::now();
    channelwake::Wait(ch, channelwake::Mark(ch), 60);
    EXPECT_GE(std::chrono::steady_clock::now() - t1, Ms(55));
}

}  // namespace
