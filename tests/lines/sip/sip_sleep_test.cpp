// A flow's Sleep( on a SIP line sleeps until the line is woken: a stop ends it at once, and so
// does the stack's announcement of a change of the channel that ends a talking call.
#include "ChannelWake.h"
#include "EngineTestUtil.h"
#include "LineCommands.h"
#include "ScriptedSip.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// Every look of a waiting command at the call state is counted.
class CountingSipLine : public ScriptedSipLine {
public:
    int CallState() const override {
        looks_.fetch_add(1);
        return ScriptedSipLine::CallState();
    }
    int Looks() const { return looks_.load(); }

private:
    mutable std::atomic<int> looks_{0};
};

class SipSleepTest : public ScratchDirT<CountingSipLine> {
protected:
    void SetUp() override {
        ScratchDirT::SetUp();
        BindLineCommands();
        call_.Sip().realWaits = true;
        // The stack's channel reads: a peer's hang-up shows once asked for.
        call_.Sip().onRead = [this](ScriptedSip& sip, int) {
            if (peerHangsUp_.exchange(false)) sip.state = 6;
        };
    }
    void TearDown() override {
        if (flow_) flow_->RequestStop();
        if (runner_.joinable()) runner_.join();
        flow_.reset();
        ScratchDirT::TearDown();
    }
    void Start(const std::string& script) {
        flow_ = Compile(script + "\nx = 1\n");
        ASSERT_EQ(flow_->initRet, 0) << Report();
        flow_->run.runOnce = true;
        runner_ = std::thread([this] { flow_->RunFlow(); });
    }
    // Waits until the flow sits in its Sleep( (after `settle`); the command's index.
    int Sleeping(Ms settle) {
        EXPECT_TRUE(WaitFor([this] { return flow_->run.curIndex.load() >= 0; }));
        std::this_thread::sleep_for(settle);
        return flow_->run.curIndex.load();
    }
    // How long the flow took to leave the command at index `at`, from `since` (-1: not in 5 s).
    long LeftAfter(int at, Clock::time_point since) {
        if (!WaitFor([&] { return flow_->run.curIndex.load() != at || flow_->run.ended.load(); })) return -1;
        return std::chrono::duration_cast<Ms>(Clock::now() - since).count();
    }
    std::unique_ptr<TagTelBasic> flow_;
    std::thread runner_;
    std::atomic<bool> peerHangsUp_{false};
};

// The line's waits on its channel last a minute here whatever it asks: a wait that ends within
// LeftAfter's 5 s was woken.
TEST_F(SipSleepTest, AnIdleLineSleepsWithoutLookingAndAStopEndsItAtOnce) {
    call_.Sip().wakeOnlyMs = 60000;
    Start("Sleep(0)");
    const int at = Sleeping(Ms(50));
    const int before = call_.Looks();
    std::this_thread::sleep_for(Ms(1000));
    EXPECT_LE(call_.Looks() - before, 5);   // polling every 10 ms looks about 100 times
    EXPECT_EQ(flow_->run.curIndex.load(), at);
    flow_->RequestStop();
    EXPECT_GE(LeftAfter(at, Clock::now()), 0);
}

TEST_F(SipSleepTest, ThePeersHangUpAnnouncedByTheStackEndsTheSleepAtOnce) {
    call_.Sip().Ring();
    Start("WaitRing(1)\nSleep(30)");
    ASSERT_TRUE(WaitFor([this] { return call_.CallState() == 1; }));
    const int at = Sleeping(Ms(1200));   // the answer's own pauses pass first
    ASSERT_EQ(call_.CallState(), 1);
    // From now on only a wake ends the line's wait: past its present look (every 100 ms) it
    // sleeps a minute.
    const int waits = call_.Sip().wakeOnlyWaits.load();
    call_.Sip().wakeOnlyMs = 60000;
    ASSERT_TRUE(WaitFor([&] { return call_.Sip().wakeOnlyWaits.load() > waits; }));   // asleep, not polling
    peerHangsUp_ = true;
    channelwake::Notify(call_.SipChannel());   // as the stack does on the BYE
    EXPECT_GE(LeftAfter(at, Clock::now()), 0);
    EXPECT_TRUE(WaitFor([this] { return call_.CallState() == 2; }));
}

// A peer's hang-up whose announcement came while the flow did something else (the sleep's mark
// holds it already): a loop of sleeps shorter than the line's 100 ms cadence sees it all the
// same, since every sleep looks at the call once more at its end.
TEST_F(SipSleepTest, ALoopOfShortSleepsSeesAHangUpThatCameBetweenThem) {
    call_.Sip().Ring();
    Start("WaitRing(1)\nwhile (1)\n{\n  Sleep(0.02)\n}\nOnDisconn()\nreturn(0)");
    ASSERT_TRUE(WaitFor([this] { return call_.CallState() == 1; }));
    Sleeping(Ms(1200));   // the answer's own pauses pass first
    ASSERT_EQ(call_.CallState(), 1);
    peerHangsUp_ = true;   // shown at the next read of the channel; nothing announces it
    EXPECT_TRUE(WaitFor([this] { return call_.CallState() == 2 || call_.CallState() == 12; }));
}

}  // namespace
