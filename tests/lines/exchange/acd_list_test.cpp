#include "AcdList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace {

int64_t g_now = 1000;

int ReadIdOf(TagAcdList& list, int line) {
    TagMsgFields m;
    return list.Read(line, m) ? m.fields[0].ToInt() : -1;
}
int64_t FakeNow() { return g_now; }

TagVar Int(int v) { return TagVar().AssignInt(v); }

TagMsgFields Item(int id, int tag = 0) {
    TagMsgFields m;
    m.count = 3;
    m.fields[0].Assign(Int(id));
    m.fields[1].Assign(Int(tag));
    m.fields[2].Assign(Int(id));
    return m;
}

class AcdListTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 1000;
        acd.SetClock(&FakeNow);
    }
    int ReadId(int line) { return ReadIdOf(acd, line); }
    TagAcdList acd;
};

}  // namespace

TEST_F(AcdListTest, GroupsAreServedOldestFirstAndKeptByTheirLine) {
    EXPECT_EQ(acd.Num("A"), 0);
    acd.Send("A", Item(1));
    ++g_now;
    acd.Send("B", Item(2));
    EXPECT_EQ(acd.Send("B", Item(3)), 2);
    ++g_now;
    EXPECT_EQ(ReadId(4), 1);   // A, older, now line 4's
    ++g_now;
    EXPECT_EQ(ReadId(7), 2);   // B to line 7
    ++g_now;
    EXPECT_EQ(ReadId(4), 1);   // B belongs to 7
    EXPECT_EQ(acd.Num("A"), 1);   // reading leaves the item
    EXPECT_EQ(ReadId(9), -1);
}

TEST_F(AcdListTest, AGroupStampedNowIsSkippedAndAnEmptyItemReadsAsNone) {
    acd.Send("A", Item(1));
    EXPECT_EQ(ReadId(1), -1);   // stamped at this very tick
    ++g_now;
    EXPECT_EQ(ReadId(1), 1);
}

TEST_F(AcdListTest, TakeEmptiesAndDeletesAGroupAndClearStopsAtTheFirstGroup) {
    acd.Send("A", Item(1, 5));
    acd.Send("D", Item(2, 5));
    acd.Send("D", Item(3, 6));
    TagMsgFields m;
    EXPECT_EQ(acd.Recv(3, 2, Int(1), m), 1);
    EXPECT_EQ(acd.Num("A"), 0);
    acd.Send("A", Item(4, 5));
    ++g_now;
    EXPECT_EQ(ReadId(8), 4);   // a group made anew is free again
    EXPECT_EQ(acd.Clear(1, Int(5)), 1);
    EXPECT_EQ(acd.Num("A"), 0);
    EXPECT_EQ(acd.Num("D"), 2);
    EXPECT_EQ(acd.Clear(1, Int(5)), 1);
    EXPECT_EQ(acd.Num("D"), 1);
    EXPECT_EQ(acd.Clear(1, Int(5)), 0);
    EXPECT_EQ(acd.Write(0, Int(3), 1, Int(9)), 1);
    EXPECT_EQ(acd.Recv(1, 1, Int(9), m), 1);
    EXPECT_EQ(acd.Num("D"), 0);
}

// A seeded random schedule of sends, reads and takes by several lines, compared with a model
// of the groups (name order, stamps, owners).
TEST_F(AcdListTest, SeededScheduleMatchesTheModel) {
    struct G {
        std::vector<int> items;
        int64_t stamp;
        int owner;
    };
    for (unsigned seed = 1; seed <= 20; ++seed) {
        TagAcdList list;
        list.SetClock(&FakeNow);
        std::map<std::string, G> model;
        std::mt19937 rnd(seed);
        int nextId = 0;
        for (int step = 0; step < 2000; ++step) {
            g_now += rnd() % 3;   // ties happen
            const int op = rnd() % 10;
            const int line = rnd() % 4;
            if (op < 4) {
                const std::string name(1, static_cast<char>('A' + rnd() % 5));
                G& g = model.try_emplace(name, G{{}, 0, -1}).first->second;
                g.items.push_back(nextId);
                g.stamp = g_now;
                ASSERT_EQ(list.Send(name, Item(nextId++)), static_cast<int>(g.items.size()));
            } else if (op < 8) {
                G* best = nullptr;
                int64_t bestStamp = g_now;
                for (auto& [name, g] : model)
                    if ((g.owner == -1 || g.owner == line) && g.stamp < bestStamp) bestStamp = g.stamp, best = &g;
                int want = -1;
                if (best) {
                    best->stamp = g_now;
                    best->owner = line;
                    want = best->items.front();
                }
                ASSERT_EQ(ReadIdOf(list, line), want) << "seed " << seed << " step " << step;
            } else if (nextId > 0) {
                const int id = static_cast<int>(rnd() % nextId);
                int want = 0;
                for (auto it = model.begin(); it != model.end(); ++it) {
                    auto pos = std::find(it->second.items.begin(), it->second.items.end(), id);
                    if (pos == it->second.items.end()) continue;
                    it->second.items.erase(pos);
                    it->second.stamp = g_now;
                    it->second.owner = line;
                    if (it->second.items.empty()) model.erase(it);
                    want = 1;
                    break;
                }
                TagMsgFields m;
                ASSERT_EQ(list.Recv(line, 2, Int(id), m), want) << "seed " << seed << " step " << step;
            }
        }
    }
}
