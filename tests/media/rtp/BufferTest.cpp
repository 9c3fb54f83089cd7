#include "BaseCoder.h"
#include "FrameRing.h"
#include "G711.h"
#include "JitterBuf.h"
#include "MediaGlobals.h"
#include "RingBuf.h"

#include <algorithm>
#include <atomic>
#include <thread>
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

// A writer on one thread, a reader on another: every frame arrives whole (its coded bytes and
// its samples belong together), none is skipped, and frames made of several parts (two 10 ms
// G.711 frames published at once) come out in one piece.
TEST(FrameRing, ReaderOnAnotherThreadSeesWholeFrames) {
    auto ring = std::make_unique<TagFrameRing>();
    constexpr int kFrames = 5000;
    std::atomic<int> taken{0};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        unsigned char coded[160];
        short linear[160];
        for (int f = 0; f < kFrames; ++f) {
            while (f - taken.load() > 10 && !stop.load()) std::this_thread::yield();
            std::fill(coded, coded + 160, uint8_t(f));
            std::fill(linear, linear + 160, short(f));
            if (f % 2) {
                ring->Add(coded, 80, linear, 80);
                ring->Add(coded + 80, 80, linear + 80, 80);
            } else {
                ring->Add(coded, 160, linear, 160);
            }
            ring->Publish();
        }
    });
    TagFrameRing::Cursor c;
    int bad = 0;
    unsigned char coded[200];
    short linear[160];
    for (int f = 0; f < kFrames && bad == 0;) {
        int n = ring->ReadFrames(&c, 160, linear, coded, int(sizeof coded));
        // Published audio stays readable: with a frame's worth waiting, a second try must take it.
        if (n < 0 && ring->Available(c) >= 160) {
            n = ring->ReadFrames(&c, 160, linear, coded, int(sizeof coded));
            if (n < 0) ADD_FAILURE() << "frame " << f << " published but not whole", ++bad;
        }
        if (n < 0) {
            std::this_thread::yield();
            continue;
        }
        if (n != 160 || linear[0] != short(f) || linear[159] != short(f) || coded[0] != uint8_t(f) ||
            coded[159] != uint8_t(f))
            ++bad;
        taken = ++f;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(taken.load(), kFrames);
}

// The receive side plays on the wall clock: each test feeds packets at their arrival times and
// collects what the buffer releases, 20 ms at a time, as one A-law byte per sample (0 for
// silence: no A-law code decodes to 0).
class JitterTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = g_minFill.load();
        g_minFill = 2;  // 20 ms delay
        coder_ = CreateCoderFor(8);
        jb_ = std::make_unique<TagJitterBuf>();
        ring_ = std::make_unique<TagFrameRing>();
        jb_->Clear();
    }
    void TearDown() override { g_minFill = saved_; }
    int Put(uint32_t ts, uint8_t mark, int64_t atMs, uint32_t ssrc = 1, int len = 160, int pt = 8) {
        std::vector<unsigned char> p(size_t(len), mark);
        return jb_->Insert(p.data(), len, pt, ts, ssrc, *coder_, atMs * 1000);
    }
    // Releases what is due at atMs; appends the played samples as marks.
    void ReleaseAt(int64_t atMs) {
        jb_->Release(atMs * 1000, *coder_, *ring_);
        ring_->Publish();
        short s;
        while (ring_->Read(&cur_, 1, &s) == 1) played_.push_back(s == 0 ? 0 : g711::LinearToAlaw(s));
    }
    // Packets of 20 ms with marks 1.., sent every 20 ms from ts0 (skipping `lost` indexes) and
    // released every 20 ms until endMs.
    void Stream(int count, uint32_t ts0, std::vector<int> lost, int64_t endMs) {
        for (int64_t t = 0, i = 0; t <= endMs; t += 20, ++i) {
            if (i < count && std::find(lost.begin(), lost.end(), int(i)) == lost.end()) {
                EXPECT_EQ(Put(ts0 + uint32_t(i) * 160, uint8_t(i + 1), t), 0);
            }
            ReleaseAt(t);
        }
    }
    // The marks in play order, each run of one mark (or of silence) once, and its length.
    std::vector<std::pair<int, size_t>> Runs() const {
        std::vector<std::pair<int, size_t>> r;
        for (int m : played_) {
            if (r.empty() || r.back().first != m) r.push_back({m, 0});
            ++r.back().second;
        }
        return r;
    }
    int saved_;
    std::unique_ptr<TagBaseCoder> coder_;
    std::unique_ptr<TagJitterBuf> jb_;
    std::unique_ptr<TagFrameRing> ring_;
    TagFrameRing::Cursor cur_;
    std::vector<int> played_;
};

// In order, a lost packet is played as 20 ms of silence in its place, and the stream lasts as
// long as the wall clock ran (20 ms of delay at the start).
TEST_F(JitterTest, PlaysOnTheWallClockWithSilenceForLoss) {
    Stream(10, 1000, {3}, 400);
    using R = std::vector<std::pair<int, size_t>>;
    EXPECT_EQ(Runs(), (R{{1, 160}, {2, 160}, {3, 160}, {0, 160}, {5, 160}, {6, 160}, {7, 160}, {8, 160},
                         {9, 160}, {10, 160}, {0, 1440}}));
    EXPECT_EQ(played_.size(), size_t(380 * 8));
    EXPECT_EQ(jb_->gaps(), 2);
}

// A talk pause (timestamps go on, nothing is sent) is silence of the pause's length; a late
// packet is dropped; payloads may come in any order within the delay.
TEST_F(JitterTest, PauseLatePacketsAndReorder) {
    g_minFill = 4;  // 60 ms delay
    Put(0, 1, 0);
    Put(320, 3, 5);
    Put(160, 2, 10);
    for (int64_t t = 0; t <= 100; t += 20) ReleaseAt(t);
    EXPECT_EQ(Put(160, 9, 100), 1);  // its turn has passed
    // One second of pause, then the talk goes on where the clock is.
    for (int64_t t = 120; t <= 1040; t += 20) ReleaseAt(t);
    EXPECT_EQ(Put(480 + 8000, 4, 1060), 0);
    for (int64_t t = 1060; t <= 1200; t += 20) ReleaseAt(t);
    using R = std::vector<std::pair<int, size_t>>;
    EXPECT_EQ(Runs(), (R{{1, 160}, {2, 160}, {3, 160}, {0, 8000}, {4, 160}, {0, 480}}));
    EXPECT_EQ(jb_->late(), 1);
}

// The peer's timestamps jump back by half a second (or far ahead), or a new source takes over:
// the audio goes on without a break; at most what waited for its turn is lost.
TEST_F(JitterTest, TimestampJumpsAndNewSourceKeepTheClock) {
    struct Case {
        const char* what;
        uint32_t ssrc2;
        int32_t jump;
    } cases[] = {{"back", 1, -4000}, {"ahead", 1, 800000}, {"new source", 2, -159000}};
    for (const auto& c : cases) {
        SetUp();
        cur_ = {};
        played_.clear();
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(Put(160000 + uint32_t(i) * 160, 1, i * 20), 0);
            ReleaseAt(i * 20);
        }
        for (int i = 50; i < 100; ++i) {
            ASSERT_EQ(Put(uint32_t(160000 + c.jump) + uint32_t(i) * 160, 2, i * 20, c.ssrc2), 0) << c.what;
            ReleaseAt(i * 20);
        }
        ReleaseAt(2100);
        size_t ones = 0, twos = 0;
        for (int m : played_) {
            if (m == 1) ++ones;
            if (m == 2) ++twos;
        }
        EXPECT_EQ(played_.size(), size_t(2080 * 8)) << c.what;
        EXPECT_GE(ones, size_t(48 * 160)) << c.what;  // what waited for its turn
        EXPECT_EQ(twos, size_t(50 * 160)) << c.what;
        EXPECT_EQ(jb_->jumps(), 1) << c.what;
    }
}

TEST_F(JitterTest, TimestampWrapIsJustTimeGoingOn) {
    Stream(6, 0xFFFFFE20u, {}, 140);
    using R = std::vector<std::pair<int, size_t>>;
    EXPECT_EQ(Runs(), (R{{1, 160}, {2, 160}, {3, 160}, {4, 160}, {5, 160}, {6, 160}}));
    EXPECT_EQ(jb_->jumps(), 0);
}

// Payloads up to 60 ms are taken whole (480 bytes of G.711); longer ones, other payload types
// and payloads that do not decode are refused.
TEST_F(JitterTest, PayloadLimitsAndErrors) {
    EXPECT_EQ(Put(0, 1, 0, 1, 480), 0);
    EXPECT_EQ(Put(480, 2, 0, 1, 481), -1);
    EXPECT_EQ(Put(480, 2, 0, 1, 160, 0), -2);
    auto gsm = CreateCoderFor(3);
    unsigned char p[40] = {};
    EXPECT_EQ(jb_->Insert(p, 40, 3, 160, 1, *gsm, 0), -3);
    ReleaseAt(100);
    ASSERT_GE(played_.size(), 480u);
    for (size_t i = 0; i < 480; ++i) ASSERT_EQ(played_[i], 1) << i;
}
