// Named conference rooms over SIP lines on scripted stacks: creation by the first member, closing
// by the last, recordings and plays of a room and of a member, rejoining, and what is left when
// joins or starts fail.
#include "Clock.h"
#include "ConfRooms.h"
#include "LinesTestDir.h"
#include "LinkedLines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class ConfRoomsTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (int i = 0; i < 4; ++i) l_.Call(i).Hangup();
        EXPECT_EQ(rooms_.RoomCount(), 0u);   // hung-up lines leave every room
    }
    std::map<int, int> Session() {
        EXPECT_EQ(l_.media.sessions.size(), 1u);
        return l_.media.sessions.empty() ? std::map<int, int>{} : l_.media.sessions.begin()->second;
    }
    LinesTestDir dir_;
    ManualClockScope time_;
    plat::ManualClock& clock_ = time_.clock;
    LinkedLines l_{4};
    TagNameConfCtrl& rooms_ = NameConfCtrl();
};

TEST_F(ConfRoomsTest, TheFirstMemberCreatesTheRoomAndTheLastClosesIt) {
    l_.Answer(0);
    l_.Answer(1);
    TagSipCall &a = l_.Call(0), &b = l_.Call(1);
    EXPECT_EQ(rooms_.Join(a, "A", 0), 1);
    EXPECT_EQ(rooms_.Join(b, "A", 1), 2);
    EXPECT_EQ(l_.media.sessionsMade, 1);
    EXPECT_EQ(Session(), (std::map<int, int>{{l_.ChannelOf(0), 0}, {l_.ChannelOf(1), 1}}));
    std::map<int, int> members{{7, 9}};
    EXPECT_EQ(rooms_.GetMembers("A", members), 2);
    EXPECT_EQ(members, (std::map<int, int>{{0, 0}, {1, 1}, {7, 9}}));

    const int rec = rooms_.Rec(a, "A", "room.wav");
    EXPECT_GT(rec, 0);
    EXPECT_EQ(rooms_.Rec(b, "A", "again.wav"), -2);
    const int play = rooms_.Play(b, "A", "hello.wav", 0);
    EXPECT_GT(play, 0);
    EXPECT_EQ(rooms_.Play(a, "A", "hello.wav", 0), -2);
    EXPECT_EQ(rooms_.Rec(a, "none", "x.wav"), -1);
    EXPECT_EQ(rooms_.Play(a, "none", "x.wav", 0), -1);
    const int session = l_.media.sessions.begin()->first;
    EXPECT_EQ(l_.media.starts[rec], (std::pair<int, int>{2, session}));
    EXPECT_EQ(l_.media.starts[play], (std::pair<int, int>{2, session}));

    EXPECT_EQ(rooms_.Exit(a), session);
    EXPECT_EQ(rooms_.RoomCount(), 1u);
    EXPECT_EQ(a.confClosed, 0);
    EXPECT_EQ(l_.media.recorders.size(), 1u);   // the room records on
    EXPECT_EQ(rooms_.Exit(b), session);
    EXPECT_EQ(rooms_.RoomCount(), 0u);
    EXPECT_EQ(b.confClosed, 1);
    EXPECT_TRUE(l_.media.sessions.empty());
    EXPECT_TRUE(l_.media.recorders.empty());
    EXPECT_TRUE(l_.media.players.empty());
    const int calls = l_.media.mediaCalls;
    EXPECT_EQ(rooms_.Exit(b), 0);   // in no room: no media call
    EXPECT_EQ(l_.media.mediaCalls, calls);
}

TEST_F(ConfRoomsTest, MemberRecordingAndRejoining) {
    l_.Answer(0);
    l_.Answer(1);
    TagSipCall &a = l_.Call(0), &b = l_.Call(1);
    ASSERT_EQ(rooms_.Join(a, "A", 0), 1);
    ASSERT_EQ(rooms_.Join(b, "A", 0), 2);
    EXPECT_EQ(rooms_.RecCh(a, "A", 0, ""), 0);   // nothing to start
    EXPECT_TRUE(l_.media.recorders.empty());
    EXPECT_EQ(rooms_.RecCh(a, "A", 3, "m.wav"), -1);   // not a member
    EXPECT_EQ(rooms_.RecCh(a, "B", 1, "m.wav"), -1);   // no such room
    EXPECT_EQ(rooms_.RecCh(a, "A", 1, "m.wav"), 0);
    const int rec = *l_.media.recorders.begin();
    EXPECT_EQ(l_.media.starts[rec], (std::pair<int, int>{1, l_.ChannelOf(1)}));
    clock_.Advance(1500 * 1000);
    EXPECT_EQ(rooms_.RecCh(a, "A", 1, "other.wav"), 1500);   // running: its age, nothing new
    EXPECT_EQ(l_.media.recorders.size(), 1u);

    // Rejoining keeps the count and the running recording; a new listen flag reaches the media.
    EXPECT_EQ(rooms_.Join(b, "A", 0), 2);
    EXPECT_EQ(rooms_.Join(b, "A", 1), 2);
    EXPECT_EQ(Session()[l_.ChannelOf(1)], 1);
    std::string name;
    int listen = 0;
    EXPECT_EQ(rooms_.FindRoomOfLine(1, name, listen), 1);
    EXPECT_EQ(listen, 1);
    EXPECT_EQ(rooms_.RecCh(a, "A", 1, ""), 1500);
    EXPECT_EQ(l_.media.recorders.size(), 1u);
    rooms_.Exit(b);   // the member's recording ends with it
    EXPECT_TRUE(l_.media.recorders.empty());
}

TEST_F(ConfRoomsTest, FindRoomOfLineTakesTheFirstRoomByName) {
    l_.Answer(0);
    std::string name = "keep";
    int listen = 7;
    EXPECT_EQ(rooms_.FindRoomOfLine(0, name, listen), 0);
    EXPECT_EQ(name, "keep");
    EXPECT_EQ(listen, 7);
    ASSERT_EQ(rooms_.Join(l_.Call(0), "B", 0), 1);
    ASSERT_EQ(rooms_.Join(l_.Call(0), "A", 1), 1);
    EXPECT_EQ(rooms_.FindRoomOfLine(0, name, listen), 1);
    EXPECT_EQ(name, "A");
    EXPECT_EQ(listen, 1);
}

TEST_F(ConfRoomsTest, AHungUpLineLeavesEveryRoomItIsIn) {
    l_.Answer(0);
    l_.Answer(1);
    ASSERT_EQ(rooms_.Join(l_.Call(0), "A", 0), 1);
    ASSERT_EQ(rooms_.Join(l_.Call(0), "B", 0), 1);
    ASSERT_EQ(rooms_.Join(l_.Call(1), "A", 0), 2);
    l_.Sip(0).state = 6;   // the peer hangs up
    l_.Call(0).PollState();
    EXPECT_EQ(rooms_.RoomCount(), 1u);
    std::map<int, int> members;
    EXPECT_EQ(rooms_.GetMembers("A", members), 1);
    EXPECT_EQ(l_.Call(0).confClosed, 1);
    EXPECT_EQ(Session(), (std::map<int, int>{{l_.ChannelOf(1), 0}}));
}

TEST_F(ConfRoomsTest, FailedJoinsAndStartsLeaveNothingBehind) {
    l_.Answer(0);
    // A line without a call cannot join: the room it created goes again.
    EXPECT_EQ(rooms_.Join(l_.Call(3), "X", 0), -3);
    EXPECT_EQ(rooms_.RoomCount(), 0u);
    EXPECT_TRUE(l_.media.sessions.empty());
    // A line without conference support cannot create a room or join one.
    TagLineCall plain(9, 0, nullptr);
    EXPECT_EQ(rooms_.Join(plain, "X", 0), -2);
    ASSERT_EQ(rooms_.Join(l_.Call(0), "X", 0), 1);
    EXPECT_EQ(rooms_.Join(plain, "X", 0), -3);
    EXPECT_EQ(rooms_.Rec(plain, "X", "r.wav"), -3);
    EXPECT_EQ(rooms_.Play(plain, "X", "p.wav", 0), -3);
    // A room kind other than the SIP one is refused before the media engine is asked.
    const int calls = l_.media.mediaCalls;
    EXPECT_EQ(l_.Call(0).JoinConfRoom(l_.media.sessions.begin()->first, 0, 0), -100);
    EXPECT_EQ(l_.media.mediaCalls, calls);
    // Recorders and players that cannot start are not kept.
    l_.media.failStart = true;
    EXPECT_EQ(rooms_.Rec(l_.Call(0), "X", "r.wav"), -3);
    EXPECT_EQ(rooms_.Play(l_.Call(0), "X", "p.wav", 0), -3);
    EXPECT_EQ(rooms_.RecCh(l_.Call(0), "X", 0, "m.wav"), -3);
    EXPECT_TRUE(l_.media.recorders.empty());
    EXPECT_TRUE(l_.media.players.empty());
    l_.media.failStart = false;
    EXPECT_GT(rooms_.Rec(l_.Call(0), "X", "r.wav"), 0);   // the room is not marked as recorded
}

TEST_F(ConfRoomsTest, WaitingPlayEndsWithThePlayOrTheCall) {
    l_.Answer(0);
    l_.Answer(1);
    TagSipCall& a = l_.Call(0);
    ASSERT_EQ(rooms_.Join(a, "A", 0), 1);
    ScriptedSip& s = l_.Sip(0);
    const int start = s.reads;
    s.onRead = [start](ScriptedSip& sip, int n) {
        if (n == start + 5) sip.playEnd = true;
    };
    const int64_t t0 = plat::NowMs();
    EXPECT_GT(rooms_.Play(a, "A", "p.wav", 1), 0);
    EXPECT_GE(plat::NowMs() - t0, 400);
    EXPECT_TRUE(l_.media.players.empty());
    s.playEnd = false;
    EXPECT_GT(rooms_.Play(a, "A", "p.wav", 0), 0);   // the room's player was cleared
    EXPECT_TRUE(rooms_.Exit(a) != 0);
    EXPECT_TRUE(l_.media.players.empty());

    // The waiting line hangs up: the room closes with it and its player is stopped once.
    ASSERT_EQ(rooms_.Join(a, "B", 0), 1);
    const int again = s.reads;
    s.onRead = [again](ScriptedSip& sip, int n) {
        if (n == again + 3) sip.state = 6;
    };
    EXPECT_GT(rooms_.Play(a, "B", "p.wav", 1), 0);
    EXPECT_EQ(a.CallState(), 2);
    EXPECT_EQ(rooms_.RoomCount(), 0u);
    EXPECT_TRUE(l_.media.players.empty());
    EXPECT_EQ(s.playersDestroyed, s.players);
    // A line waiting on a room it is not in stops when the room's last member leaves.
    ASSERT_EQ(rooms_.Join(l_.Call(1), "C", 0), 1);
    l_.Answer(0);
    s.onRead = [&rooms = rooms_, &b = l_.Call(1)](ScriptedSip&, int) { rooms.Exit(b); };
    EXPECT_GT(rooms_.Play(a, "C", "p.wav", 1), 0);
    EXPECT_TRUE(l_.media.players.empty());
}

// Lines on threads of their own join, read, record and leave one room at once: every read sees
// the line itself among the members, and nothing is left once all have left.
TEST_F(ConfRoomsTest, LinesOnTheirOwnThreadsShareOneRoom) {
    for (int i = 0; i < 4; ++i) l_.Answer(i);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([this, i, &bad] {
            TagSipCall& call = l_.Call(i);
            for (int n = 0; n < 300; ++n) {
                const int count = rooms_.Join(call, "R", n % 2);
                std::map<int, int> members;
                const int seen = rooms_.GetMembers("R", members);
                std::string name;
                int listen = -1;
                if (count < 1 || count > 4 || seen < 1 || !members.count(i) || rooms_.FindRoomOfLine(i, name, listen) != 1 ||
                    name != "R" || listen != n % 2)
                    ++bad;
                if (n % 3 == 0 && rooms_.RecCh(call, "R", i, "m.wav") < 0) ++bad;
                if (n % 5 == 0 && rooms_.Rec(call, "R", "r.wav") == -1) ++bad;
                if (rooms_.Exit(call) == 0) ++bad;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(rooms_.RoomCount(), 0u);
    EXPECT_TRUE(l_.media.sessions.empty());
    EXPECT_EQ(l_.media.sessionsMade, l_.media.sessionsDestroyed);
    EXPECT_TRUE(l_.media.recorders.empty());
}

}  // namespace
