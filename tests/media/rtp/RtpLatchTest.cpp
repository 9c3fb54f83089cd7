// Latching decisions packet by packet, on a made-up clock: the signalled address, the caller's
// real source behind a NAT, and a stranger on another host.
#include "RtpLatch.h"

#include <gtest/gtest.h>

namespace {

struct Source {
    uint32_t ip;
    uint16_t port;
    uint32_t ssrc;
    uint16_t seq = 100;
};

class LatchTest : public ::testing::Test {
protected:
    void SetUp() override { latch.Start(signalled.ip, signalled.port, now); }

    // n packets 20 ms apart from src, in sequence; how many were taken, and the last verdict.
    int Send(Source& src, int n, bool negotiated = true, TagRtpLatch::Verdict* last = nullptr) {
        int taken = 0;
        for (int i = 0; i < n; ++i) {
            const auto v = latch.OnPacket(src.ip, src.port, src.ssrc, src.seq++, negotiated, now);
            if (v != TagRtpLatch::kDrop) ++taken;
            if (last) *last = v;
            now += 20;
        }
        return taken;
    }
    bool DestIs(const Source& s) const { return latch.DestIp() == s.ip && latch.DestPort() == s.port; }

    TagRtpLatch latch;
    int64_t now = 5000;
    Source signalled{0x7F000002, 4000, 0x1111};
    Source nat{0x7F000002, 4100, 0x2222};       // the caller's real source
    Source stranger{0xC6336401, 4200, 0x3333};  // 198.51.100.1
};

TEST_F(LatchTest, StrangerBeforeTheCallersMediaGetsNothing) {
    // Audio and telephone events (both negotiated types) in sequence while the caller is silent.
    EXPECT_EQ(Send(stranger, 10), 0);
    EXPECT_FALSE(latch.Latched());
    EXPECT_TRUE(DestIs(signalled));
    // The caller starts: taken at once; the stranger never, even long after.
    TagRtpLatch::Verdict v;
    EXPECT_EQ(Send(signalled, 3, true, &v), 3);
    EXPECT_EQ(v, TagRtpLatch::kTake);
    EXPECT_TRUE(latch.Latched());
    now += 10 * TagRtpLatch::kQuietMs;
    EXPECT_EQ(Send(stranger, 50), 0);
    EXPECT_TRUE(DestIs(signalled));
}

TEST_F(LatchTest, NatCallerIsFollowedAfterTheSignalledAddressStayedSilent) {
    // Its packets inside the quiet time are dropped and build no run.
    EXPECT_EQ(Send(nat, int(TagRtpLatch::kQuietMs / 20)), 0);
    EXPECT_FALSE(latch.Latched());
    TagRtpLatch::Verdict v = TagRtpLatch::kDrop;
    EXPECT_EQ(Send(nat, TagRtpLatch::kRun - 1, true, &v), 0);
    EXPECT_EQ(Send(nat, 1, true, &v), 1);
    EXPECT_EQ(v, TagRtpLatch::kTakeAndFollow);
    EXPECT_TRUE(latch.Latched());
    EXPECT_TRUE(DestIs(nat));
    EXPECT_EQ(Send(nat, 5), 5);
    // Nobody else follows; the signalled address wins back at any time.
    EXPECT_EQ(Send(stranger, 20), 0);
    EXPECT_EQ(Send(signalled, 1, true, &v), 1);
    EXPECT_EQ(v, TagRtpLatch::kTakeAndFollow);
    EXPECT_TRUE(DestIs(signalled));
    EXPECT_EQ(Send(nat, 10), 0);
}

TEST_F(LatchTest, OnlyAnUnbrokenRunOfNegotiatedPacketsIsFollowed) {
    now += TagRtpLatch::kQuietMs;
    // Another payload type, gaps in the sequence, a new SSRC, two sources interleaved.
    EXPECT_EQ(Send(nat, 10, false), 0);
    for (int i = 0; i < 10; ++i) {
        nat.seq++;
        Send(nat, 1);
    }
    for (int i = 0; i < 10; ++i) {
        nat.ssrc++;
        Send(nat, 1);
    }
    Source sameIp{0x7F000002, 4400, 0x5555};  // another source on the caller's IP
    for (int i = 0; i < 10; ++i) Send(nat, 1), Send(sameIp, 1);
    EXPECT_FALSE(latch.Latched());
    // Sequence numbers wrap inside a run.
    nat.seq = 0xFFFE;
    EXPECT_EQ(Send(nat, TagRtpLatch::kRun), 1);
    EXPECT_TRUE(DestIs(nat));
}

TEST_F(LatchTest, SignalledPacketsOfOtherTypesDoNotSettleAndStopDropsAll) {
    // The signalled address's unknown packets are taken but do not latch it.
    EXPECT_EQ(Send(signalled, 3, false), 3);
    EXPECT_FALSE(latch.Latched());
    now += TagRtpLatch::kQuietMs;
    EXPECT_EQ(Send(nat, TagRtpLatch::kRun), 1);
    latch.Stop();
    EXPECT_FALSE(latch.Latched());
    EXPECT_EQ(Send(signalled, 2) + Send(nat, 2), 0);
    // A new start forgets the followed source.
    latch.Start(signalled.ip, signalled.port, now);
    EXPECT_TRUE(DestIs(signalled));
    EXPECT_EQ(Send(nat, 20), 0);
}

// A source is followed only on the signalled IP or the SIP peer's IP, every loopback address
// counting as one host; however long the caller is silent, any other IP is never followed.
TEST(LatchFollow, OnlyTheSignalledOrSipPeerHostIsFollowed) {
    constexpr uint32_t kLo1 = 0x7F000001, kLo3 = 0x7F000003, kLo9 = 0x7F000009;
    constexpr uint32_t kNet1 = 0xC0000201, kNet9 = 0xC0000209;  // 192.0.2.1, 192.0.2.9
    constexpr uint32_t kNat = 0xCB007105, kNatNext = 0xCB007106;  // 203.0.113.5 and .6
    struct Case {
        const char* name;
        uint32_t signalled, sipPeer, source;
        bool followed;
    } cases[] = {
        {"the signalled IP, another port", kNet9, 0, kNet9, true},
        {"the SIP peer's IP (NAT)", kNet9, kNat, kNat, true},
        {"the SIP peer's IP, none handed over", kNet9, 0, kNat, false},
        {"a neighbour of the SIP peer", kNet9, kNat, kNatNext, false},
        {"another host", kNet9, kNat, kNet1, false},
        {"loopback signalled, sent from another loopback address", kLo3, 0, kLo1, true},
        {"loopback SIP peer, sent from another loopback address", kNet9, kLo3, kLo1, true},
        {"loopback signalled, sent from a local non-loopback address", kLo9, kLo3, kNet1, false},
        {"non-loopback signalled, sent from loopback", kNet1, 0, kLo1, false},
        {"non-loopback SIP peer, sent from loopback", kNet9, kNat, kLo1, false},
    };
    for (const Case& c : cases) {
        TagRtpLatch latch;
        int64_t now = 1000;
        latch.Start(c.signalled, 4000, now, c.sipPeer);
        now += TagRtpLatch::kQuietMs + 500;
        int taken = 0;
        TagRtpLatch::Verdict last = TagRtpLatch::kDrop;
        for (uint16_t seq = 10; seq < 60; ++seq, now += 20) {
            last = latch.OnPacket(c.source, 4100, 0x4444, seq, true, now);
            if (last != TagRtpLatch::kDrop) ++taken;
        }
        if (c.followed) {
            EXPECT_EQ(taken, 50 - TagRtpLatch::kRun + 1) << c.name;
            EXPECT_TRUE(latch.Latched() && latch.DestIp() == c.source && latch.DestPort() == 4100) << c.name;
        } else {
            EXPECT_EQ(taken, 0) << c.name;
            EXPECT_FALSE(latch.Latched()) << c.name;
            EXPECT_EQ(latch.DestIp(), c.signalled) << c.name;
        }
    }
}

// A stranger's packets interleaved with the caller's run neither break it nor count.
TEST_F(LatchTest, AStrangerCannotBreakTheCallersRun) {
    now += TagRtpLatch::kQuietMs;
    TagRtpLatch::Verdict v = TagRtpLatch::kDrop;
    for (int i = 0; i < TagRtpLatch::kRun; ++i) {
        EXPECT_EQ(Send(stranger, 1), 0);
        Send(nat, 1, true, &v);
    }
    EXPECT_EQ(v, TagRtpLatch::kTakeAndFollow);
    EXPECT_TRUE(DestIs(nat));
}

}  // namespace
