// A SIP line waiting for a call sleeps until something happens to it: the stack's announcement
// of a change of its channel, a stop (or reload), or a hang-up request wakes it at once.
#include "ChannelWake.h"
#include "Clock.h"
#include "ScriptedSip.h"
#include "SipLineIo.h"
#include "../../platform/StackPages.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <vector>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <thread>

namespace {

using Ms = std::chrono::milliseconds;

// The answer's pauses pass at once; the waits for the channel take real time, a minute each
// whatever the line asks: a wait that ends was woken.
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
        line.Sip().wakeOnlyMs = 60000;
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
    // Whether done() came true within 20 s, a third of the line's stretched wait (generous for
    // a loaded machine).
    template <class F>
    static bool Until(F done) {
        const auto end = std::chrono::steady_clock::now() + Ms(20000);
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

using stackpages::TouchStack;

// A thousand idle lines must not each keep the stack their last deep command touched: a long
// wait gives it back, a talking line's short looks leave it.
TEST(ChannelWake, ALongWaitGivesBackTheDeepStackPages) {
    const int ch = 9;
    size_t deep = 0, afterShort = 0, afterLong = 0;
    plat::Thread t;
    ASSERT_TRUE(t.Start([&] {
        SipLineIo io;
        TouchStack(128 * 1024);
        deep = stackpages::ResidentBelow();
        channelwake::Notify(ch);   // both waits below end at once: the mark is behind
        io.WaitChange(ch, channelwake::Mark(ch) - 1, 100);
        afterShort = stackpages::ResidentBelow();
        io.WaitChange(ch, channelwake::Mark(ch) - 1, 60000);
        afterLong = stackpages::ResidentBelow();
    }, plat::kStackLine));
    t.Join();
    EXPECT_GE(deep, 25u);
    EXPECT_GE(afterShort, 25u);
    EXPECT_LE(afterLong, 1u);
}

}  // namespace

namespace {

// A line in a call whose waits inside commands (a prompt, key collection, an outgoing call) must
// end as soon as something happens, not at the line's next look. Its waits on the channel last a
// minute whatever it asks, so a wait that ends proves that the line was woken.
struct BusyLine : ::testing::Test {
    std::unique_ptr<ScriptedSipLine> line;
    std::atomic<bool> answerNow{false};
    // The engine's news, taken over by the scripted engine at the line's next look.
    std::atomic<bool> playEndNow{false};
    std::atomic<bool> keyNow{false};
    std::atomic<bool> returned{false};
    std::thread worker;

    void SetUp() override { Fresh(); }
    void TearDown() override { End(); }
    void End() {
        line->SetStop(true);
        if (worker.joinable()) worker.join();
    }
    void Fresh() {
        line = std::make_unique<ScriptedSipLine>();
        line->Sip().realWaits = true;
        line->Sip().wakeOnlyMs = 60000;
        line->Sip().onRead = [this](ScriptedSip& sip, int) {
            if (answerNow.exchange(false)) sip.state = 4;
            if (playEndNow.exchange(false)) sip.playEnd = true;
            if (keyNow.exchange(false)) sip.mediaDigits = "5";
        };
        returned = false;
    }
    void Answered() {
        line->Sip().Ring();
        ASSERT_EQ(line->IsRings(1), 1);
        ASSERT_EQ(line->CallState(), 1);
    }
    // Starts op on its own thread and returns once the command sleeps on its channel (a line
    // that polls instead never does).
    template <class F>
    void Run(F op) {
        const int waits = line->Sip().wakeOnlyWaits.load();
        worker = std::thread([this, op] {
            op(*line);
            returned = true;
        });
        ASSERT_TRUE(Woken([&] { return line->Sip().wakeOnlyWaits.load() > waits; }))
            << "the command does not sleep until woken";
        ASSERT_FALSE(returned.load());
    }
    // Whether done() comes true within 20 s, a third of the line's stretched wait: only a wake
    // makes it true (generous for a loaded machine).
    template <class F>
    static bool Woken(F done) {
        const auto t0 = std::chrono::steady_clock::now();
        while (!done()) {
            if (std::chrono::steady_clock::now() - t0 > Ms(20000)) return false;
            std::this_thread::sleep_for(Ms(1));
        }
        return true;
    }
};

// Installs a manual clock for one test and restores the real one however the test ends.
struct ManualTime {
    plat::ManualClock clock;
    ManualTime() { plat::SetClockSource(&clock); }
    ~ManualTime() { plat::SetClockSource(nullptr); }
};

TEST_F(BusyLine, StopAndHangupRequestEndPromptAndKeyWaitsAtOnce) {
    using Op = void (*)(TagSipCall&);
    const std::pair<const char*, Op> ops[] = {
        {"prompt", [](TagSipCall& l) { l.Play("long.wav", 0, 0); }},
        {"keys", [](TagSipCall& l) {
             std::string keys;
             l.GetKeys(keys, 4, 30, '#');
         }},
    };
    for (const bool stop : {true, false}) {
        for (const auto& [name, op] : ops) {
            SCOPED_TRACE(std::string(name) + (stop ? ", stop" : ", hang-up request"));
            End();
            Fresh();
            Answered();
            Run(op);
            if (stop) line->SetStop(true);
            else line->RequestHangup();
            EXPECT_TRUE(Woken([this] { return returned.load(); }));
            worker.join();
            if (!stop) {
                EXPECT_EQ(line->CallState(), 2);
            }
        }
    }
}

TEST_F(BusyLine, OutgoingCallSeesTheAnswerAsSoonAsTheStackAnnouncesIt) {
    Run([](TagSipCall& l) { l.OutCall("200", 0, 0); });   // the call is out and the line watches it
    answerNow = true;
    channelwake::Notify(line->SipChannel());   // as the stack does on the 200 OK
    EXPECT_TRUE(Woken([this] { return line->CallState() == 1; }));
}

// The engine announces a prompt's end and a key on the line's media channel: the wait ends at
// once, not at the line's next look.
TEST_F(BusyLine, PromptEndAndKeyArrivalEndTheirWaitsAtOnce) {
    int result = -9;
    std::string keys;
    struct Case {
        const char* name;
        std::function<void(TagSipCall&, int&, std::string&)> op;
        std::atomic<bool> BusyLine::*news;
        int want;
        const char* wantKeys;
    };
    const Case cases[] = {
        {"prompt end", [](TagSipCall& l, int& r, std::string&) { r = l.Play("long.wav", 0, 0); }, &BusyLine::playEndNow,
         1, ""},
        {"key", [](TagSipCall& l, int& r, std::string& k) { r = l.GetKeys(k, 1, 30, '#'); }, &BusyLine::keyNow, 1,
         "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        End();
        Fresh();
        Answered();
        EXPECT_EQ(line->Sip().notifyCh, line->SipChannel());   // the engine announces to the line
        Run([&](TagSipCall& l) { c.op(l, result, keys); });
        this->*c.news = true;
        line->Sip().MediaNews();
        EXPECT_TRUE(Woken([this] { return returned.load(); }));
        worker.join();
        EXPECT_EQ(result, c.want);
        EXPECT_EQ(keys, c.wantKeys);
        EXPECT_EQ(line->CallState(), 1);
        line->Hangup();
        EXPECT_EQ(line->Sip().notifyCh, 0);   // no news after the channel is gone
    }
}

// Nobody announces a time-out: key collection still ends on time, not at a slow safety look. On
// a manual clock each of the line's waits passes at once and moves the clock by what it asked
// for (at most a 250 ms look), so the clock shows how far past its time the collection ran.
TEST_F(BusyLine, KeyTimeOutsEndTheCollectionOnTime) {
    ManualTime time;
    line->Sip().realWaits = false;
    Answered();
    line->SetKeyTime(1);
    std::string keys;
    const int64_t t0 = plat::NowMs();
    EXPECT_EQ(line->GetKeys(keys, 4, 30, '#'), -1);
    const int64_t took = plat::NowMs() - t0;
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 1000 + 20);
}

}  // namespace
