#include "BaseCoder.h"
#include "ChnStreams.h"
#include "MediaGlobals.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

class MixTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = g_minFill.load();
        g_minFill = 2;
        send_ = std::make_unique<TagChnSend>(nullptr);
        send_->Start();
    }
    void TearDown() override {
        send_.reset();
        g_minFill = saved_;
    }
    std::unique_ptr<TagChnRecv> Producer() {
        auto p = std::make_unique<TagChnRecv>(nullptr);
        p->Start();
        return p;
    }
    static void PushFrame(TagRSBase& p, short first, short rest) {
        std::vector<short> s(160, rest);
        s[0] = first;
        p.PushLinear(s.data());
    }
    // The linear frames the consumer produced so far.
    std::vector<std::vector<short>> Output() {
        std::vector<std::vector<short>> frames;
        std::vector<short> f(160);
        while (send_->ring.Read(&out_, 160, f.data()) == 160) frames.push_back(f);
        return frames;
    }
    int saved_;
    TagFrameRing::Cursor out_;
    std::unique_ptr<TagChnSend> send_;
};

TEST_F(MixTest, SingleSourceForwardsBytesEveryTickWithData) {
    auto p = Producer();
    ASSERT_EQ(send_->AddSource(p.get()), 0);
    EXPECT_EQ(send_->AddSource(p.get()), -1);  // one entry only
    EXPECT_EQ(send_->SourceCount(), 1);
    unsigned char coded[160];
    for (int i = 0; i < 160; ++i) coded[i] = uint8_t(i);
    p->PushCoded(coded, 160);
    p->PushCoded(coded, 160);
    p->PushCoded(coded, 160);
    for (int i = 0; i < 4; ++i) send_->Tick();  // a 20 ms frame every second tick
    std::vector<unsigned char> out(160);
    std::vector<short> linear(160);
    TagFrameRing::Cursor c;
    for (int f = 0; f < 2; ++f) {
        ASSERT_EQ(send_->ring.ReadFrames(&c, 160, linear.data(), out.data(), 160), 160);
        for (int i = 0; i < 160; ++i) ASSERT_EQ(out[size_t(i)], uint8_t(i));
    }
}

TEST_F(MixTest, NothingToTakeCountsLost) {
    auto p = Producer();
    send_->AddSource(p.get());
    for (int i = 0; i < 4; ++i) send_->Tick();
    EXPECT_EQ(send_->noneCount.load(), 2);
    TagSource e;
    ASSERT_TRUE(send_->SourceCounters(p.get(), &e));
    EXPECT_EQ(e.errCount, 2);  // held back: no cushion yet
}

TEST_F(MixTest, TwoSourcesMixWithLimiter) {
    auto a = Producer();
    auto b = Producer();
    send_->AddSource(a.get());
    send_->AddSource(b.get());
    // Frame 1: a loud sample in the middle; frame 2: exactly at the limit.
    PushFrame(*a, 100, 20000);
    PushFrame(*b, 100, 15000);
    PushFrame(*a, 16000, 16000);
    PushFrame(*b, 16000, 16000);
    for (int i = 0; i < 4; ++i) send_->Tick();  // two sources: every second tick
    auto out = Output();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0][0], 200);    // before the clip: as summed
    EXPECT_EQ(out[0][1], 24000);  // clipped to 32000, then scaled by 3/4
    EXPECT_EQ(out[0][159], 24000);
    EXPECT_EQ(out[1][0], 32000);  // exactly 32000 stays
    EXPECT_EQ(out[1][159], 32000);
}

TEST_F(MixTest, FillWaitWithSeveralSources) {
    g_minFill = 4;
    auto a = Producer();
    auto b = Producer();
    send_->AddSource(a.get());
    send_->AddSource(b.get());
    for (int i = 0; i < 3; ++i) PushFrame(*a, 1, 1), PushFrame(*b, 1, 1);
    send_->Tick();
    EXPECT_TRUE(Output().empty());
    PushFrame(*a, 1, 1), PushFrame(*b, 1, 1);
    send_->Tick();
    send_->Tick();
    EXPECT_EQ(Output().size(), 1u);
}

TEST_F(MixTest, EndedProducerLeavesItsConsumers) {
    auto p = Producer();
    auto other = std::make_unique<TagChnSend>(nullptr);
    send_->AddSource(p.get());
    other->AddSource(p.get());
    p->DetachFromConsumers();
    EXPECT_EQ(send_->SourceCount(), 0);
    EXPECT_EQ(other->SourceCount(), 0);
    send_->AddSource(p.get());
    p.reset();  // a deleted producer is no one's source
    EXPECT_EQ(send_->SourceCount(), 0);
}

// A consumer that joins a source that has made audio for a while hears what comes next, not
// what waited in the ring.
TEST_F(MixTest, NewReaderStartsAtTheNewestAudio) {
    auto p = Producer();
    for (int i = 0; i < 50; ++i) PushFrame(*p, 1, 1);
    send_->AddSource(p.get());
    for (int i = 0; i < 3; ++i) PushFrame(*p, short(100 + i), 2);
    for (int i = 0; i < 6; ++i) send_->Tick();
    auto out = Output();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0][0], 100);
    EXPECT_EQ(out[2][0], 102);
}

// G.729 packets move frame by frame with each frame's own length: a silence description after
// speech goes on unchanged and the frames after it stay in place.
TEST(MixG729, SilenceDescriptionKeepsFramesInPlace) {
    TagChnRecv src(nullptr);
    TagChnSend dst(nullptr);
    src.CreateCoder(18);
    dst.CreateCoder(18);
    src.Start();
    dst.Start();
    dst.AddSource(&src);
    auto enc = CreateCoderFor(18);
    std::vector<short> tone(160);
    for (int i = 0; i < 160; ++i) tone[size_t(i)] = short(8000 * ((i / 10) % 2 ? 1 : -1));
    std::vector<std::vector<unsigned char>> packets;
    for (int k = 0; k < 6; ++k) {
        std::vector<unsigned char> p(20);
        ASSERT_EQ(enc->Encode(tone.data(), 160, p.data()), 20);
        if (k == 2) p.resize(12), p[10] = 0x40, p[11] = 0x12;  // speech, then a SID
        packets.push_back(p);
        ASSERT_EQ(src.PushCoded(p.data(), int(p.size())), int(p.size()));
    }
    for (int i = 0; i < 10; ++i) dst.Tick();
    TagFrameRing::Cursor c;
    unsigned char got[64];
    short linear[160];
    for (int k = 0; k < 5; ++k) {
        const int n = dst.ring.ReadFrames(&c, 160, linear, got, int(sizeof got));
        ASSERT_EQ(n, int(packets[size_t(k)].size())) << k;
        EXPECT_EQ(std::vector<unsigned char>(got, got + n), packets[size_t(k)]) << k;
    }
}

TEST(PushCoded, RefusesBlocksOver960Bytes) {
    TagChnRecv r(nullptr);
    std::vector<unsigned char> big(961, 0xD5);
    TagFrameRing::Cursor c;
    EXPECT_EQ(r.PushCoded(big.data(), 961), -1);
    EXPECT_EQ(r.ring.Available(c), 0);
    EXPECT_EQ(r.PushCoded(big.data(), 960), 960);
    EXPECT_EQ(r.ring.Available(c), 960);
}

}  // namespace
