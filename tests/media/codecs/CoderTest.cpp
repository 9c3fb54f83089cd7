#include "BaseCoder.h"
#include "G711.h"
#include "G723Coder.h"
#include "ToneUtil.h"

#include <gtest/gtest.h>
#include <vector>

TEST(Coder, FramesByPayloadType) {
    struct Case {
        int pt, wantPt, bytes, samples;
    } cases[] = {{0, 0, 160, 160},  {8, 8, 160, 160}, {101, 8, 160, 160}, {3, 3, 33, 160},
                 {4, 4, 24, 240},   {18, 18, 20, 160}, {98, 98, 50, 240}, {-1, 8, 160, 160}};
    for (const auto& c : cases) {
        auto coder = CreateCoderFor(c.pt);
        EXPECT_EQ(coder->payloadType, c.wantPt) << c.pt;
        EXPECT_EQ(coder->frameBytes, c.bytes) << c.pt;
        EXPECT_EQ(coder->frameSamples, c.samples) << c.pt;
    }
}

// The G.711 coders encode whole frames through the code tables: every 16-bit sample gets the
// code of the per-sample conversion (checked against the quantiser's definition in G711Test).
TEST(Coder, G711FramesEncodeEverySampleAsTheSampleConversion) {
    std::vector<short> all;
    for (int v = -32768; v < 32768; ++v) all.push_back(short(v));
    for (int pt : {0, 8}) {
        auto coder = CreateCoderFor(pt);
        std::vector<unsigned char> out(all.size());
        ASSERT_EQ(coder->Encode(all.data(), int(all.size()), out.data()), int(all.size()));
        int bad = 0;
        for (size_t i = 0; i < all.size(); ++i)
            if (out[i] != (pt == 0 ? g711::LinearToUlaw(all[i]) : g711::LinearToAlaw(all[i]))) ++bad;
        EXPECT_EQ(bad, 0) << pt;
    }
}

TEST(Coder, ShortAndOversizedInput) {
    short pcm[400] = {};
    unsigned char out[400] = {};
    EXPECT_EQ(CreateCoderFor(3)->Encode(pcm, 159, out), 0);
    EXPECT_EQ(CreateCoderFor(3)->Decode(out, 32, pcm), 0);
    EXPECT_EQ(CreateCoderFor(4)->Encode(pcm, 239, out), 0);
    unsigned char frames[50] = {};
    EXPECT_EQ(CreateCoderFor(98)->Decode(frames, 49, pcm), 0);
}

// Every frame of a payload is decoded, up to 60 ms; a payload that is no whole number of
// frames, or is longer, is refused. Each frame's place is reported (a G.729 silence
// description after speech is a frame of its own).
TEST(Coder, EveryFrameOfAPayload) {
    struct Case {
        int pt;
        std::vector<int> frameBytes;  // frames of the payload, made by our encoder (2: SID)
        int extra;                    // bytes of garbage after them
        int samples;
    } cases[] = {{3, {33, 33}, 0, 320},          {3, {33}, 7, 0},
                 {4, {24, 24}, 0, 480},          {4, {24, 4}, 0, 480},
                 {18, {10, 2}, 0, 160},          {18, {10, 10, 10, 10, 10, 10}, 0, 480},
                 {18, {10, 10, 10, 10, 10, 10, 2}, 0, 0}, {18, {10, 10, 10, 10}, 1, 0},
                 {8, {}, 480, 480},              {8, {}, 481, 0},
                 {0, {}, 30, 30}};
    for (const auto& c : cases) {
        auto enc = CreateCoderFor(c.pt);
        auto dec = CreateCoderFor(c.pt);
        auto tone = Tone(240, 700, 8000);
        std::vector<unsigned char> payload;
        std::vector<int> want;
        for (int len : c.frameBytes) {
            unsigned char buf[64] = {};
            if (len == 2 || (c.pt == 4 && len == 4)) {
                buf[0] = c.pt == 4 ? 2 : 0x40;  // G.723.1 frame type 2; any two G.729 bytes
            } else {
                ASSERT_GE(enc->Encode(tone.data(), enc->frameSamples, buf), len);
            }
            payload.insert(payload.end(), buf, buf + len);
            want.push_back(len);
        }
        payload.resize(payload.size() + size_t(c.extra), 0xD5);
        std::vector<short> pcm(kMaxDecodedSamples + 200);
        TagFrameSpan spans[kMaxFramesPerPayload];
        int n = 0;
        EXPECT_EQ(dec->Decode(payload.data(), int(payload.size()), pcm.data(), spans, &n), c.samples)
            << c.pt << " " << payload.size();
        if (c.samples == 0 || c.frameBytes.empty()) continue;
        ASSERT_EQ(n, int(want.size())) << c.pt;
        for (int i = 0; i < n; ++i) EXPECT_EQ(spans[i].bytes, want[size_t(i)]) << c.pt << " frame " << i;
    }
}

TEST(Coder, G723DecodesByFrameType) {
    EXPECT_EQ(TagG723Coder::FrameLength(0x00), 24);
    EXPECT_EQ(TagG723Coder::FrameLength(0x01), 20);
    EXPECT_EQ(TagG723Coder::FrameLength(0x02), 4);
    auto coder = CreateCoderFor(4);
    // A real 6.3 kbit/s frame, cut to 20 bytes, is too short for its type; the same bytes
    // marked as a 5.3 kbit/s frame decode.
    auto tone = Tone(240, 1000, 8000);
    unsigned char frame[24];
    ASSERT_EQ(coder->Encode(tone.data(), 240, frame), 24);
    EXPECT_EQ(frame[0] & 3, 0);
    short pcm[240];
    EXPECT_EQ(coder->Decode(frame, 20, pcm), 0);
    frame[0] = (frame[0] & ~3) | 1;
    EXPECT_EQ(coder->Decode(frame, 20, pcm), 240);
}

// Our own encoder and decoder in a row keep a 1 kHz tone.
TEST(Coder, ToneSurvivesRoundTrip) {
    for (int pt : {0, 8, 3, 4, 18, 98}) {
        auto coder = CreateCoderFor(pt);
        const int fs = coder->frameSamples;
        const int frames = 4000 / fs;
        auto tone = Tone(frames * fs, 1000, 8000);
        std::vector<short> out(size_t(frames * fs));
        unsigned char buf[400];
        for (int f = 0; f < frames; ++f) {
            const int n = coder->Encode(tone.data() + f * fs, fs, buf);
            ASSERT_EQ(n, coder->frameBytes) << pt;
            ASSERT_EQ(coder->Decode(buf, n, out.data() + f * fs), fs) << pt;
        }
        // Skip the codec's start-up.
        const int skip = 800;
        EXPECT_GT(ToneShare(out.data() + skip, frames * fs - skip, 1000), 0.8) << pt;
    }
}
