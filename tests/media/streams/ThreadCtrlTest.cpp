#include "ChnStreams.h"
#include "Clock.h"
#include "ThreadCtrl.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <thread>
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

// One worker for each eight channels, never more than half the processors (rounded up to an
// even count), at least one of each kind: the default capacity of 1200 channels does not start
// a worker per eight channels, each of which would wake every period for a few calls.
TEST(ThreadCtrl, WorkerCountFollowsCapacityAndProcessors) {
    const int half = int(std::max(1u, std::thread::hardware_concurrency())) / 2;
    const int cap = std::max(2, half + (half & 1));
    struct Case {
        int maxChannels, expected;
    } cases[] = {{0, 2}, {4, 2}, {16, 2}, {24, std::min(4, cap)}, {1200, cap}, {100000, cap}};
    for (const Case& c : cases) EXPECT_EQ(WorkerCountFor(c.maxChannels), c.expected) << c.maxChannels;
}
