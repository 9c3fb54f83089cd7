#include "BaseCoder.h"
#include "JitterBuf.h"
#include "MediaGlobals.h"
#include "RingBuf.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

TEST(RingBuf, ReadsWrapAndExactness) {
    auto ring = std::make_unique<TagRingBuf>();
    std::vector<unsigned char> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    EXPECT_EQ(ring->Write(data.data(), 5121), -1);
    EXPECT_EQ(ring->Write(data.data(), 3000), 3000);
    int late = 0;  // a reader added later starts at 0 and finds everything written so far
    EXPECT_EQ(ring->Available(late), 3000);

    int pos = 0;
    std::vector<unsigned char> out(5120);
    EXPECT_EQ(ring->ReadExact(&pos, out.data(), 2999), 2999);
    EXPECT_EQ(ring->ReadExact(&pos, out.data(), 2), 0);  // only one waits: nothing, no move
    EXPECT_EQ(pos, 2999);
    // Wrap around the end of the ring.
    EXPECT_EQ(ring->Write(data.data(), 3000), 3000);
    EXPECT_EQ(ring->WritePos(), 880);
    EXPECT_EQ(ring->ReadExact(&pos, out.data(), 3001), 3001);
    EXPECT_EQ(out[0], data[2999]);
    EXPECT_EQ(out[3000], data[2999]);
    EXPECT_EQ(ring->ReadUpTo(&pos, out.data(), 10), 0);
    ring->Write(data.data(), 5);
    EXPECT_EQ(ring->ReadUpTo(&pos, out.data(), 10), 5);
}

class JitterTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = g_minFill.load();
        coder_ = CreateCoderFor(8);
        jb_ = std::make_unique<TagJitterBuf>();
        jb_->Clear();
    }
    void TearDown() override { g_minFill = saved_; }
    int Put(uint32_t ts, uint32_t ssrc = 1, int len = 160, int pt = 8) {
        std::vector<unsigned char> p(size_t(len), uint8_t(ts / 160));
        return jb_->Insert(p.data(), len, pt, ts, ssrc, *coder_);
    }
    // Releases like a receive stream's frame tick; the released timestamps (by payload byte).
    std::vector<int> Tick() {
        std::vector<int> got;
        for (;;) {
            int len, n;
            const int more = jb_->Release(coded_, &len, linear_, &n);
            if (len > 0) got.push_back(coded_[0]);
            if (more <= 0) break;
        }
        return got;
    }
    int saved_;
    std::unique_ptr<TagBaseCoder> coder_;
    std::unique_ptr<TagJitterBuf> jb_;
    unsigned char coded_[320];
    short linear_[320];
};

TEST_F(JitterTest, FillLevelFour) {
    g_minFill = 4;
    Put(160), Put(320), Put(480);
    EXPECT_EQ(Tick(), std::vector<int>({1}));
    EXPECT_EQ(Tick(), std::vector<int>());
    Put(640);
    EXPECT_EQ(Tick(), std::vector<int>({2}));
    // A burst: everything above the fill level goes at once.
    Put(800), Put(960), Put(1120);
    EXPECT_EQ(Tick(), std::vector<int>({3, 4, 5}));
}

TEST_F(JitterTest, FillLevelTwoAndOrder) {
    g_minFill = 2;
    Put(480), Put(160), Put(320);
    EXPECT_EQ(Tick(), std::vector<int>({1, 2, 3}));
    Put(320);  // late: never released
    EXPECT_EQ(Tick(), std::vector<int>());
    Put(0x0);  // far behind (peer restarted at 0 is only 480 back): stays late too
    EXPECT_EQ(Tick(), std::vector<int>());
}

TEST_F(JitterTest, TimestampZeroAndWrap) {
    g_minFill = 2;
    // Timestamps run through 0xFFFFFF60, 0, 0xA0 ... across the wrap without a stop.
    const uint32_t start = 0xFFFFFE20u;
    std::vector<int> got;
    for (int i = 0; i < 6; ++i) {
        const uint32_t ts = start + uint32_t(i) * 160;
        std::vector<unsigned char> p(160, uint8_t(i + 1));
        ASSERT_EQ(jb_->Insert(p.data(), 160, 8, ts, 7, *coder_), 0);
        for (int x : Tick()) got.push_back(x);
    }
    EXPECT_EQ(got, std::vector<int>({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(jb_->gaps(), 0);
}

TEST_F(JitterTest, GapsCountMissingFramesOfAnyCodec) {
    g_minFill = 2;
    auto g729 = CreateCoderFor(18);
    unsigned char p[20] = {};
    for (uint32_t ts : {160u, 320u, 640u, 800u}) {  // 480 is missing
        ASSERT_EQ(jb_->Insert(p, 20, 18, ts, 1, *g729), 0);
        Tick();
    }
    EXPECT_EQ(jb_->gaps(), 1);
}

TEST_F(JitterTest, NewSsrcOrFarJumpBackStartsOver) {
    g_minFill = 2;
    Put(160000), Put(160160);
    EXPECT_EQ(Tick().size(), 2u);
    Put(160, 2);  // another sender: starts over
    EXPECT_EQ(Tick().size(), 1u);
    Put(320, 2);
    EXPECT_EQ(Tick().size(), 1u);
    Put(480000, 2), Put(480160, 2);
    EXPECT_EQ(Tick().size(), 2u);
    Put(160, 2);  // same sender, far back: starts over
    EXPECT_EQ(Tick().size(), 1u);
}

TEST_F(JitterTest, ErrorsAndFullBuffer) {
    g_minFill = 4;
    EXPECT_EQ(Put(160, 1, 321), -1);
    EXPECT_EQ(Put(160, 1, 160, 0), -2);
    auto gsm = CreateCoderFor(3);
    unsigned char p[10] = {};
    EXPECT_EQ(jb_->Insert(p, 10, 3, 160, 1, *gsm), -3);
    // 25 frames into 24 slots: the oldest (160) is overwritten.
    for (int i = 1; i <= 25; ++i) Put(uint32_t(i) * 160);
    EXPECT_EQ(jb_->Pending(), 24);
    auto got = Tick();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), 2);
}
