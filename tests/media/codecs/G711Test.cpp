#include "G711.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace g711;

TEST(G711, KnownValues) {
    EXPECT_EQ(LinearToUlaw(0), 0xFF);
    EXPECT_EQ(LinearToAlaw(0), 0xD5);
    EXPECT_EQ(UlawToLinear(0xFF), 0);
    EXPECT_EQ(AlawToLinear(0xD5), 8);
    EXPECT_EQ(AlawToLinear(LinearToAlaw(1000)), 1008);
    EXPECT_EQ(UlawToLinear(LinearToUlaw(1000)), 988);
}

namespace {

// Reference conversions written from the quantiser's definition: each law cuts the magnitude into
// 8 segments of 16 equal steps, a sample takes the code of the step it falls in and a code decodes
// to the middle of its step.

// A-law, 16-bit domain: segment 0 covers 0..255 in steps of 16, segment s >= 1 starts at
// 256 << (s - 1) with steps of 16 << (s - 1). Negative samples use their ones' complement; the
// sign bit is set for positive samples and the even bits are inverted.
int AlawBase(int s) { return s == 0 ? 0 : 256 << (s - 1); }
int AlawStep(int s) { return s == 0 ? 16 : 16 << (s - 1); }

uint8_t AlawRef(int x) {
    const int y = x >= 0 ? x : ~x;
    int s = 0;
    while (s < 7 && y >= AlawBase(s + 1)) ++s;
    const int step = std::min((y - AlawBase(s)) / AlawStep(s), 15);
    return uint8_t(((x >= 0 ? 0x80 : 0) | s << 4 | step) ^ 0x55);
}

int AlawRefDecode(uint8_t code) {
    const int v = code ^ 0x55, s = v >> 4 & 7;
    const int mag = AlawBase(s) + (v & 15) * AlawStep(s) + AlawStep(s) / 2;
    return v & 0x80 ? mag : -mag;
}

// mu-law, 14-bit magnitude plus a bias of 33: segment s covers [32 << s, 64 << s) in steps of
// 2 << s; the magnitude is clipped to the last step. Codes are inverted, the sign bit set for
// negative samples.
uint8_t UlawRef(int x) {
    const int m = x < 0 ? -(x >> 2) : x >> 2;  // x >> 2 rounds down, so -1..-3 keep magnitude 1
    const int b = std::min(m + 33, (64 << 7) - 1);
    int s = 0;
    while (b >= 64 << s) ++s;
    const int step = (b - (32 << s)) / (2 << s);
    return uint8_t(~((x < 0 ? 0x80 : 0) | s << 4 | step));
}

int UlawRefDecode(uint8_t code) {
    const int v = ~code & 0xFF, s = v >> 4 & 7;
    const int mag = (((v & 15) * 2 + 33) << s) - 33;  // the step's middle, 14-bit
    return v & 0x80 ? -4 * mag : 4 * mag;
}

}  // namespace

// Every 16-bit value encoded and every byte decoded equals the reference quantiser.
TEST(G711, MatchesTheReferenceQuantiserOverEveryValue) {
    int bad = 0;
    for (int v = -32768; v < 32768; ++v) {
        if (LinearToUlaw(short(v)) != UlawRef(v)) ++bad;
        if (LinearToAlaw(short(v)) != AlawRef(v)) ++bad;
    }
    for (int c = 0; c < 256; ++c) {
        if (UlawToLinear(uint8_t(c)) != UlawRefDecode(uint8_t(c))) ++bad;
        if (AlawToLinear(uint8_t(c)) != AlawRefDecode(uint8_t(c))) ++bad;
    }
    EXPECT_EQ(bad, 0);
}
