// Links between SIP lines on scripted stacks: who is in the owner's session and how, the link
// list, the errors, and that nothing stays behind when links fail or end.
#include "Clock.h"
#include "LinesTestDir.h"
#include "LinkedLines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class SipLinksTest : public ::testing::Test {
protected:
    // The owner's only session: channel -> listen flag.
    std::map<int, int> Members() {
        EXPECT_EQ(l_.media.sessions.size(), 1u);
        return l_.media.sessions.empty() ? std::map<int, int>{} : l_.media.sessions.begin()->second;
    }
    struct List {
        std::vector<int> lines, listen, values;
        int n;
    };
    List LinkList(int line) {
        List out;
        out.n = l_.Call(line).GetLinkList(out.lines, out.listen, out.values);
        return out;
    }
    LinesTestDir dir_;
    ManualClockScope time_;
    plat::ManualClock& clock_ = time_.clock;
    LinkedLines l_{4};
};

TEST_F(SipLinksTest, LinkAndListenJoinPeersIntoOneSessionUntilTheLastPeerLeaves) {
    for (int i : {0, 1, 2}) l_.Answer(i);
    TagSipCall& owner = l_.Call(0);
    EXPECT_EQ(owner.LinkTo(1, 0), 0);
    EXPECT_EQ(owner.ListenTo(2, 5), 0);
    const int c0 = l_.ChannelOf(0), c1 = l_.ChannelOf(1), c2 = l_.ChannelOf(2);
    EXPECT_EQ(Members(), (std::map<int, int>{{c0, 0}, {c1, 0}, {c2, 1}}));
    List list = LinkList(0);
    EXPECT_EQ(list.n, 3);
    EXPECT_EQ(list.lines, (std::vector<int>{1, 0, 2}));   // own record after the first peer
    EXPECT_EQ(list.listen, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(list.values, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(LinkList(1).n, 0);   // peers know nothing of the session

    // The owner's play goes into the session while it exists.
    l_.Sip(0).playEnd = true;
    owner.Play("voc/a.wav", 0, 0);
    const int session = l_.media.sessions.begin()->first;
    EXPECT_EQ(l_.media.starts.rbegin()->second, (std::pair<int, int>{2, session}));

    EXPECT_EQ(owner.UnlinkTo(1, 0), 0);
    EXPECT_EQ(Members(), (std::map<int, int>{{c0, 0}, {c2, 1}}));
    EXPECT_EQ(owner.UnlinkTo(2, 0), 0);   // only the owner's own record was left
    EXPECT_TRUE(l_.media.sessions.empty());
    EXPECT_EQ(l_.media.sessionsDestroyed, 1);
    EXPECT_EQ(LinkList(0).n, 0);
    EXPECT_EQ(owner.UnlinkTo(2, 0), -1);   // no session any more
}

TEST_F(SipLinksTest, LinkErrors) {
    l_.Answer(0);
    l_.Answer(1);
    TagSipCall& owner = l_.Call(0);
    // Linking a line to itself is refused before anything is recorded, however often it is tried.
    EXPECT_EQ(owner.LinkTo(0, 0), -1);
    EXPECT_EQ(owner.LinkTo(0, 0), -1);
    EXPECT_EQ(LinkList(0).n, 0);
    EXPECT_EQ(owner.UnlinkTo(1, 0), -1);      // no session
    EXPECT_EQ(owner.LinkTo(9999, 0), -200);   // no such line
    EXPECT_EQ(owner.LinkTo(-1, 0), -200);
    EXPECT_EQ(owner.LinkTo(1, 0), 0);
    EXPECT_EQ(owner.LinkTo(1, 0), -2);        // already linked
    EXPECT_EQ(owner.ListenTo(1, 0), -2);
    EXPECT_EQ(owner.LinkTo(0, 0), -1);        // itself, now that its own record is listed
    EXPECT_EQ(owner.UnlinkTo(2, 0), -2);      // never linked
    EXPECT_EQ(owner.UnlinkTo(0, 0), -2);      // itself
    EXPECT_EQ(owner.UnlinkTo(-3, 0), -2);
    EXPECT_EQ(LinkList(0).n, 2);

    // A peer without media, and an owner without a call: refused, nothing recorded.
    const int64_t t0 = plat::NowMs();
    EXPECT_EQ(owner.LinkTo(2, 0), -2);
    EXPECT_GE(plat::NowMs() - t0, 18000);   // the idle peer was given 18 s
    EXPECT_EQ(l_.Call(3).LinkTo(1, 0), -1);
    EXPECT_EQ(LinkList(0).n, 2);
    EXPECT_EQ(LinkList(3).n, 0);
}

TEST_F(SipLinksTest, UnlinkAllEndsEverythingWhateverTheOrderOfTheList) {
    for (int i : {0, 1, 2}) l_.Answer(i);
    TagSipCall& owner = l_.Call(0);
    ASSERT_EQ(owner.LinkTo(1, 0), 0);
    ASSERT_EQ(owner.LinkTo(2, 0), 0);
    ASSERT_EQ(owner.UnlinkTo(1, 0), 0);
    EXPECT_EQ(LinkList(0).lines, (std::vector<int>{0, 2}));   // own record first now
    EXPECT_EQ(owner.UnlinkAll(), 0);
    EXPECT_TRUE(l_.media.sessions.empty());
    EXPECT_EQ(LinkList(0).n, 0);
    EXPECT_EQ(owner.UnlinkAll(), 0);   // nothing linked: nothing to do
    EXPECT_EQ(l_.media.sessionsDestroyed, 1);
}

TEST_F(SipLinksTest, OwnerHangupEndsTheSessionAndALaterCallStartsClean) {
    for (int i : {0, 1, 2}) l_.Answer(i);
    TagSipCall& owner = l_.Call(0);
    ASSERT_EQ(owner.LinkTo(1, 0), 0);
    ASSERT_EQ(owner.ListenTo(2, 0), 0);
    owner.Hangup();
    EXPECT_TRUE(l_.media.sessions.empty());
    EXPECT_EQ(LinkList(0).n, 0);
    l_.Answer(0);
    EXPECT_EQ(owner.LinkTo(1, 0), 0);   // not "already linked"
    EXPECT_EQ(LinkList(0).n, 2);
}

TEST_F(SipLinksTest, FailedSessionOrPeerJoinLeavesNoRecordOrSession) {
    for (int i : {0, 1}) l_.Answer(i);
    TagSipCall& owner = l_.Call(0);
    l_.media.failSession = true;
    EXPECT_EQ(owner.LinkTo(1, 0), -2);
    EXPECT_EQ(LinkList(0).n, 0);
    l_.media.failSession = false;
    l_.media.refuseChannel = l_.ChannelOf(1);   // the engine no longer holds the peer's channel
    EXPECT_EQ(owner.LinkTo(1, 0), -2);
    EXPECT_EQ(LinkList(0).n, 0);
    EXPECT_EQ(l_.media.sessionsMade, 1);
    EXPECT_TRUE(l_.media.sessions.empty());
}

// The owner links and unlinks a peer whose own thread hangs up and answers again meanwhile: the
// owner only reads what the peer publishes, and no session outlives the links.
TEST_F(SipLinksTest, PeerCallsComeAndGoWhileTheOwnerLinksIt) {
    l_.Answer(0);
    l_.Answer(1);
    std::atomic<bool> done{false};
    std::thread peer([this, &done] {
        for (int n = 0; n < 200; ++n) {
            l_.Sip(1).state = 6;
            l_.Call(1).PollState();
            l_.Answer(1);
        }
        done = true;
    });
    TagSipCall& owner = l_.Call(0);
    int bad = 0;
    while (!done) {
        const int r = owner.LinkTo(1, 0);
        if (r != 0 && r != -2) ++bad;
        owner.UnlinkAll();
    }
    peer.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(owner.LinkTo(1, 0), 0);
    EXPECT_EQ(Members(), (std::map<int, int>{{l_.ChannelOf(0), 0}, {l_.ChannelOf(1), 0}}));
    owner.UnlinkAll();
    EXPECT_TRUE(l_.media.sessions.empty());
    EXPECT_EQ(l_.media.sessionsMade, l_.media.sessionsDestroyed);
    EXPECT_EQ(LinkList(0).n, 0);
}

}  // namespace
