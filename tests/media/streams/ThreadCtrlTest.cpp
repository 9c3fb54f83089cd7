#include "ChnStreams.h"
#include "Clock.h"
#include "ThreadCtrl.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

TEST(ThreadCtrl, PlacementByKindAndLoad) {
    TagThreadCtrl two(2, false);
    TagChnSend c1(nullptr), c2(nullptr);
    TagChnRecv p1(nullptr);
    two.Add(&c1), two.Add(&c2), two.Add(&p1);
    EXPECT_EQ(c1.worker.load(), two.Worker(0));
    EXPECT_EQ(c2.worker.load(), two.Worker(0));
    EXPECT_EQ(p1.worker.load(), two.Worker(1));
    EXPECT_EQ(two.Remove(&c1), 0);
    EXPECT_EQ(two.Remove(&c1), -1);  // not registered any more
    two.Remove(&c2), two.Remove(&p1);

    TagThreadCtrl four(4, false);
    TagChnSend a(nullptr), b(nullptr), c(nullptr);
    four.Add(&a), four.Add(&b), four.Add(&c);
    EXPECT_EQ(a.worker.load(), four.Worker(0));
    EXPECT_EQ(b.worker.load(), four.Worker(2));
    EXPECT_EQ(c.worker.load(), four.Worker(0));  // fewest streams, first on a tie
    four.Remove(&a), four.Remove(&b), four.Remove(&c);
}

// The clock wakes the workers every 10 ms and a 20 ms stream acts every second tick.
TEST(ThreadCtrl, ClockTicksStreams) {
    TagThreadCtrl ctrl(2, true);
    TagChnRecv r(nullptr);
    r.Start();
    ctrl.Add(&r);
    plat::SleepMs(500);
    ctrl.Remove(&r);
    const int ticks = r.tickCount;
    EXPECT_GT(ticks, 10);  // about 50; generous for a loaded machine
    EXPECT_LE(ticks, 60);
    plat::SleepMs(30);
    EXPECT_EQ(r.tickCount, ticks);  // unregistered: no more ticks
}
