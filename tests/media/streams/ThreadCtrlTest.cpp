#include "ChnStreams.h"
#include "Clock.h"
#include "ThreadCtrl.h"

#include <gtest/gtest.h>
#include <sched.h>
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

    // Streams fill the first worker of their kind before the next one gets any; once each
    // holds its share, the least loaded one takes the next (the first on a tie).
    TagThreadCtrl four(4, false);
    const int pack = TagThreadCtrl::kPackStreams;
    std::vector<std::unique_ptr<TagChnSend>> sends;
    auto addSend = [&] {
        sends.push_back(std::make_unique<TagChnSend>(nullptr));
        four.Add(sends.back().get());
        return sends.back()->worker.load();
    };
    for (int i = 0; i < pack; ++i) ASSERT_EQ(addSend(), four.Worker(0)) << i;
    EXPECT_EQ(addSend(), four.Worker(2));
    TagChnRecv p(nullptr);
    four.Add(&p);
    EXPECT_EQ(p.worker.load(), four.Worker(1));  // producers fill their own workers
    for (int i = 1; i < pack; ++i) addSend();
    EXPECT_EQ(four.Worker(2)->Count(), pack);
    EXPECT_EQ(addSend(), four.Worker(0));
    EXPECT_EQ(addSend(), four.Worker(2));
    // Removed streams leave room on the first worker, which takes the next one.
    four.Remove(sends[3].get());
    four.Remove(sends[4].get());
    EXPECT_EQ(addSend(), four.Worker(0));
    for (auto& x : sends) four.Remove(x.get());
    four.Remove(&p);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(four.Worker(i)->Count(), 0);
}

// The clock wakes the workers every 10 ms and a 20 ms stream acts every second tick, also on
// workers whose slot comes after slots with nothing to wake.
TEST(ThreadCtrl, ClockTicksStreams) {
    struct Case {
        int workers;
        std::vector<int> on;  // workers that get a stream
    } cases[] = {{2, {1}}, {4, {3}}, {4, {0, 3}}, {10, {9}}, {10, {2, 7}}};
    for (const Case& c : cases) {
        TagThreadCtrl ctrl(c.workers, true);
        std::vector<std::unique_ptr<TagChnRecv>> rs;
        for (int w : c.on) {
            rs.push_back(std::make_unique<TagChnRecv>(nullptr));
            rs.back()->Start();
            ctrl.Worker(w)->Add(rs.back().get());
        }
        plat::SleepMs(500);
        for (auto& r : rs) {
            ctrl.Remove(r.get());
            const int ticks = r->tickCount;
            EXPECT_GT(ticks, 10) << c.workers;  // about 50; generous for a loaded machine
            EXPECT_LE(ticks, 60) << c.workers;
            plat::SleepMs(30);
            EXPECT_EQ(r->tickCount, ticks);  // unregistered: no more ticks
        }
    }
}

// Each pair of workers has its own place in the period (at most five places of 2 ms); a
// worker's next wake is always after the time asked about.
TEST(ThreadCtrl, SlotsSpreadThePeriod) {
    const int64_t ms = 1000000, period = TagThreadCtrl::kPeriodNs;
    struct Case {
        int workers, worker;
        int64_t afterOrigin, expected;  // relative to worker 0's first wake
    } cases[] = {
        {2, 1, -1, 0},                     // two workers: one slot
        {4, 2, -1, 0},      {4, 1, -1, 5 * ms},  {4, 3, 0, 5 * ms},
        {4, 1, 5 * ms - 1, 5 * ms},         {4, 1, 5 * ms, 15 * ms},
        {4, 0, 0, period},  {4, 0, 3 * period + 1, 4 * period},
        {10, 7, 0, 4 * ms}, {10, 9, period, period + 8 * ms},
        {12, 11, 0, 2 * ms},                // at most five slots
    };
    for (const Case& c : cases) {
        TagThreadCtrl ctrl(c.workers, false);
        const int64_t origin = ctrl.NextSlotNs(0, 0);
        EXPECT_EQ(ctrl.NextSlotNs(c.worker, origin + c.afterOrigin) - origin, c.expected)
            << c.workers << " workers, worker " << c.worker << ", at " << c.afterOrigin;
    }
}

// One worker for each eight channels, never more than half the processors the process may run
// on (rounded up to an even count), at least one of each kind: the default capacity of 1200
// channels does not start a worker per eight channels, each of which would wake every period
// for a few calls.
TEST(ThreadCtrl, WorkerCountFollowsCapacityAndProcessors) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    const int half = CPU_COUNT(&mine) / 2;
    const int cap = std::max(2, half + (half & 1));
    struct Case {
        int maxChannels, expected;
    } cases[] = {{0, 2}, {4, 2}, {16, 2}, {24, std::min(4, cap)}, {1200, cap}, {100000, cap}};
    for (const Case& c : cases) EXPECT_EQ(WorkerCountFor(c.maxChannels), c.expected) << c.maxChannels;

    // Pinned to one processor, a large engine still gets one worker of each kind only.
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &mine)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int pinned = WorkerCountFor(1200);
    sched_setaffinity(0, sizeof mine, &mine);
    EXPECT_EQ(pinned, 2);
}
