#include "AvCodecPort.h"
#include "BaseCoder.h"
#include "IlbcEncoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

// Counts every allocation of the test program, to see that encoding allocates nothing. The
// replacements pair malloc with free, which GCC cannot see through.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
static std::atomic<long> gAllocs{0};
void* operator new(std::size_t n) {
    ++gAllocs;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kN = IlbcEncoder::kFrameSamples;
constexpr int kB = IlbcEncoder::kFrameBytes;
constexpr double kPi = 3.14159265358979;

std::vector<short> Signal(const std::string& kind, int frames) {
    std::vector<short> s(size_t(frames * kN));
    unsigned seed = 12345;
    double r1 = 0, r2 = 0, r3 = 0, r4 = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        double t = double(i) / 8000.0, v = 0;
        if (kind == "tone") {
            v = 10000 * std::sin(2 * kPi * 1000 * t);
        } else if (kind == "two-tone") {
            v = 6000 * std::sin(2 * kPi * 300 * t) + 4000 * std::sin(2 * kPi * 2500 * t);
        } else if (kind == "noise") {
            seed = seed * 1103515245u + 12345u;
            v = double(int((seed >> 8) & 0xffff) - 32768) * 0.25;
        } else if (kind == "square") {  // full scale, clipping both ways
            v = (i / 20) % 2 ? 32767 : -32768;
        } else if (kind == "vowel") {
            // 120 Hz pulses through two resonances (700 Hz and 1200 Hz), with a slow swell.
            double e = (i % 67 == 0) ? 8000.0 : 0.0;
            double y1 = e + 2 * 0.95 * std::cos(2 * kPi * 700 / 8000) * r1 - 0.95 * 0.95 * r2;
            r2 = r1;
            r1 = y1;
            double y2 = y1 + 2 * 0.93 * std::cos(2 * kPi * 1200 / 8000) * r3 - 0.93 * 0.93 * r4;
            r4 = r3;
            r3 = y2;
            v = y2 * 0.05 * (0.6 + 0.4 * std::sin(2 * kPi * 3 * t));
        }
        s[i] = short(std::lrint(std::fmax(-32768.0, std::fmin(32767.0, v))));
    }
    return s;
}

struct Coded {
    std::vector<unsigned char> bytes;
    std::vector<short> decoded;
    bool allDecoded = true;
};

Coded EncodeAndDecode(const std::vector<short>& in) {
    Coded c;
    IlbcEncoder enc;
    AvCodecPort dec(AV_CODEC_ID_ILBC, false, 0, kB, kN);
    int frames = int(in.size()) / kN;
    c.bytes.resize(size_t(frames * kB));
    c.decoded.resize(in.size());
    for (int f = 0; f < frames; ++f) {
        enc.Encode(in.data() + f * kN, c.bytes.data() + f * kB);
        int n = dec.Decode(c.bytes.data() + f * kB, kB, c.decoded.data() + f * kN, kN);
        if (n != kN) c.allDecoded = false;
    }
    return c;
}

// Signal-to-noise ratio of y against x over [from, to) in dB.
double Snr(const std::vector<short>& x, const std::vector<short>& y, size_t from, size_t to) {
    double s = 0, e = 0;
    for (size_t i = from; i < to; ++i) {
        s += double(x[i]) * x[i];
        e += (double(x[i]) - y[i]) * (double(x[i]) - y[i]);
    }
    return 10 * std::log10(s / (e + 1e-9));
}

double Rms(const std::vector<short>& x, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; ++i) s += double(x[i]) * x[i];
    return std::sqrt(s / double(to - from));
}

}  // namespace

// Every frame is 50 bytes whose last bit (the empty-frame indicator) is clear, and libavcodec's
// decoder takes each one; tones and a voiced sound come back close to the input, silence stays
// silent, and a clipping square wave and noise still decode.
TEST(IlbcEncoder, FramesDecodeWithLibavcodec) {
    struct Case {
        const char* kind;
        double minSnr;  // dB after the first 100 ms; < -90: no level check
    } cases[] = {{"tone", 10.0}, {"two-tone", 3.0}, {"vowel", 6.0}, {"noise", -99}, {"square", -99},
                 {"silence", -99}};
    for (const auto& c : cases) {
        const int frames = 50;
        auto in = Signal(c.kind, frames);
        Coded out = EncodeAndDecode(in);
        ASSERT_EQ(out.bytes.size(), size_t(frames * kB)) << c.kind;
        EXPECT_TRUE(out.allDecoded) << c.kind;
        for (int f = 0; f < frames; ++f) {
            ASSERT_EQ(out.bytes[size_t(f * kB + kB - 1)] & 1, 0) << c.kind << " frame " << f;
        }
        if (c.minSnr > -90) {
            double snr = Snr(in, out.decoded, 800, in.size());
            EXPECT_GT(snr, c.minSnr) << c.kind;
            std::printf("%-8s SNR %.1f dB\n", c.kind, snr);
        }
        const std::string kind = c.kind;
        if (kind == "silence") {
            EXPECT_LT(Rms(out.decoded, 800, in.size()), 2.0);
        }
        if (kind == "square") {
            EXPECT_GT(Rms(out.decoded, 800, in.size()), 10000.0);
        }
    }
}

// Frames damaged on the way (single and many flipped bits, the indicator bit left clear) still
// decode to a full frame.
TEST(IlbcEncoder, FlippedBitsStillDecode) {
    auto in = Signal("vowel", 20);
    Coded good = EncodeAndDecode(in);
    AvCodecPort dec(AV_CODEC_ID_ILBC, false, 0, kB, kN);
    unsigned seed = 7;
    short pcm[kN];
    for (int f = 0; f < 20; ++f) {
        unsigned char frame[kB];
        std::memcpy(frame, good.bytes.data() + f * kB, kB);
        int flips = f % 2 ? 1 : 40;
        for (int k = 0; k < flips; ++k) {
            seed = seed * 1103515245u + 12345u;
            int bit = int((seed >> 8) % (kB * 8 - 1));
            frame[bit / 8] ^= (unsigned char)(0x80 >> (bit % 8));
        }
        EXPECT_EQ(dec.Decode(frame, kB, pcm, kN), kN) << "frame " << f;
    }
}

TEST(IlbcEncoder, AllocatesNothingPerFrame) {
    auto in = Signal("vowel", 30);
    IlbcEncoder enc;
    unsigned char out[kB];
    enc.Encode(in.data(), out);  // first use sets up the constant tables
    long before = gAllocs.load();
    for (int f = 1; f < 30; ++f) enc.Encode(in.data() + f * kN, out);
    EXPECT_EQ(gAllocs.load(), before);
    std::vector<int> probe(4);  // the counter does see allocations
    EXPECT_GT(gAllocs.load(), before);
}

// Bits [from, from + n) of a frame, most significant first.
int Bits(const unsigned char* frame, int from, int n) {
    int v = 0;
    for (int b = from; b < from + n; ++b) v = (v << 1) | ((frame[b / 8] >> (7 - b % 8)) & 1);
    return v;
}

// A noise burst over two neighbouring 40-sample blocks of a silent frame puts the start state
// there (the 3-bit block number after the 40 LSF bits), at the louder end (the next bit).
TEST(IlbcEncoder, StartStateFollowsTheBurst) {
    for (int start = 1; start <= 5; ++start) {
        for (int loudFirst = 0; loudFirst <= 1; ++loudFirst) {
            std::vector<short> in(kN, 0);
            unsigned seed = 99;
            for (int i = (start - 1) * 40; i < (start + 1) * 40; ++i) {
                seed = seed * 1103515245u + 12345u;
                bool loud = (i < start * 40) == (loudFirst == 1);
                in[size_t(i)] = short(int((seed >> 16) % 4001) - 2000) * (loud ? 2 : 1);
            }
            IlbcEncoder enc;
            unsigned char frame[kB];
            enc.Encode(in.data(), frame);
            EXPECT_EQ(Bits(frame, 40, 3), start) << "burst at block " << start;
            EXPECT_EQ(Bits(frame, 43, 1), loudFirst) << "burst at block " << start;
        }
    }
}

// The stream depends only on the input since the last reset.
TEST(IlbcEncoder, ResetStartsANewStream) {
    auto a = Signal("noise", 10), b = Signal("vowel", 10);
    IlbcEncoder used, fresh;
    unsigned char x[kB], y[kB];
    for (int f = 0; f < 10; ++f) used.Encode(a.data() + f * kN, x);
    used.Reset();
    for (int f = 0; f < 10; ++f) {
        used.Encode(b.data() + f * kN, x);
        fresh.Encode(b.data() + f * kN, y);
        ASSERT_EQ(std::memcmp(x, y, kB), 0) << "frame " << f;
    }
}

// The silent frame decodes to silence, and a decoder that took it first decodes a stream that
// opens with sound at the sound's level (libavcodec's decoder, started cold, overshoots tenfold
// on such a first frame).
TEST(IlbcEncoder, SilentFrameOpensAStream) {
    unsigned char silent[kB];
    IlbcEncoder::SilentFrame(silent);
    for (const char* kind : {"vowel", "two-tone", "noise", "tone"}) {
        auto in = Signal(kind, 1);
        IlbcEncoder enc;
        unsigned char first[kB];
        enc.Encode(in.data(), first);
        AvCodecPort dec(AV_CODEC_ID_ILBC, false, 0, kB, kN);
        std::vector<short> out(kN);
        ASSERT_EQ(dec.Decode(silent, kB, out.data(), kN), kN);
        EXPECT_LT(Rms(out, 0, kN), 1.0) << kind;
        ASSERT_EQ(dec.Decode(first, kB, out.data(), kN), kN);
        double ratio = Rms(out, 0, kN) / Rms(in, 0, kN);
        EXPECT_GT(ratio, 0.5) << kind;
        EXPECT_LT(ratio, 2.0) << kind;
    }
}

// The payload type 98 coder encodes one frame of the first 240 samples, and its decoder takes
// a stream that opens with sound at the sound's level.
TEST(IlbcCoder, EncodesOneFrameAndDecodesAColdStart) {
    auto coder = CreateCoderFor(98);
    auto in = Signal("two-tone", 2);
    unsigned char out[2 * kB] = {};
    EXPECT_EQ(coder->Encode(in.data(), kN - 1, out), 0);
    ASSERT_EQ(coder->Encode(in.data(), 2 * kN, out), kB);
    EXPECT_EQ(out[kB], 0);  // nothing past the first frame
    auto fresh = CreateCoderFor(98);
    std::vector<short> pcm(kN);
    ASSERT_EQ(fresh->Decode(out, kB, pcm.data()), kN);
    double ratio = Rms(pcm, 0, kN) / Rms(in, 0, kN);
    EXPECT_GT(ratio, 0.5);
    EXPECT_LT(ratio, 2.0);
}
