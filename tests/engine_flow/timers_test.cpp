// Script timers on a clock that moves only when told.
#include "Clock.h"
#include "FlowTestUtil.h"
#include "SysTimers.h"

namespace {

class TimersTest : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        plat::SetClockSource(&clock_);
    }
    void TearDown() override {
        plat::SetClockSource(nullptr);
        FlowTest::TearDown();
    }
    plat::ManualClock clock_;
};

const char* kTicks =
    "n = 0;\nm = 0;\nfunction tick()\n{\n    n = n + 1;\n}\nfunction tock()\n{\n    m = m + 1;\n}\n"
    "function withArg(a)\n{\n    m = 100;\n}\nStartTimer(tick, 0.5);\nStartTimer(tock, 0);\nStartTimer(tick, secs);\n"
    "StartTimer(withArg, 0);\nreturn(0);\n";

TEST_F(TimersTest, TimersFireAtTheirPeriodWhenPolled) {
    auto f = Compile(std::string("secs = 0.5;\n") + kTicks);
    ASSERT_EQ(f->initRet, 0) << Report();
    TagSysTimers& t = *f->timers;
    EXPECT_EQ(t.Size(), 3u);   // two statements for tick share one timer
    f->RunFlow();              // starts them
    TagVar* n = Var(*f, "n");
    TagVar* m = Var(*f, "m");
    const int tickBefore = n->intVal;
    const int tockBefore = m->intVal;
    EXPECT_GE(tockBefore, 1);   // an interval of 0 fires at every poll
    EXPECT_EQ(tickBefore, 0);
    for (int i = 0; i < 10; ++i) {
        clock_.Advance(100 * 1000);
        t.Poll();
    }
    EXPECT_EQ(n->intVal, 2);                  // 1000 ms at 500 ms
    EXPECT_EQ(m->intVal, tockBefore + 10);    // every poll; never 100: withArg never runs
    // A wait of 30 s gives one firing, not one per missed period.
    clock_.Advance(30 * 1000 * 1000);
    t.Poll();
    t.Poll();
    EXPECT_EQ(n->intVal, 3);
}

TEST_F(TimersTest, StopTimerStopsOneOrAll) {
    auto f = Compile(
        "n = 0;\nm = 0;\nk = 0;\nfunction tick()\n{\n    n = n + 1;\n}\nfunction tock()\n{\n    m = m + 1;\n}\n"
        "function never()\n{\n}\nStartTimer(tick, 0);\nStartTimer(tock, 0);\na = StopTimer(tick);\n"
        "b = StopTimer(never);\nm = 0;\nc = StopTimer(0);\nx = StartTimer(k, 1);\nreturn(0);\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    f->RunFlow();
    EXPECT_EQ(Var(*f, "a")->intVal, 0);
    EXPECT_EQ(Var(*f, "b")->intVal, -1);
    EXPECT_EQ(Var(*f, "c")->intVal, 0);
    EXPECT_EQ(Var(*f, "x")->intVal, -1);
    const int n = Var(*f, "n")->intVal;
    const int m = Var(*f, "m")->intVal;
    EXPECT_GE(n, 1);
    f->timers->Poll();
    EXPECT_EQ(Var(*f, "n")->intVal, n);
    EXPECT_EQ(Var(*f, "m")->intVal, m);
}

TEST_F(TimersTest, ATimerFunctionIsNotInterruptedByTimers) {
    // tick's own commands poll the timers of its flow; tock, due at every poll, must wait.
    auto f = Compile(
        "log = \"\";\nfunction tick()\n{\n    log = log + \"[\";\n    log = log + \"]\";\n}\n"
        "function tock()\n{\n    log = log + \".\";\n}\nStartTimer(tick, 0);\nStartTimer(tock, 0);\n"
        "StopTimer(0);\nreturn(0);\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    f->RunFlow();
    // After the first start only tick runs; after the second both, tick first (name order).
    EXPECT_EQ(Var(*f, "log")->Text(), "[][].");
}

}  // namespace
