#include "G711.h"

namespace g711 {
namespace {

constexpr int kBias = 0x84;
constexpr int kClip = 8159;
constexpr int16_t kSegUlawEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
constexpr int16_t kSegAlawEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};

int Segment(int value, const int16_t* ends) {
    for (int i = 0; i < 8; ++i)
        if (value <= ends[i]) return i;
    return 8;
}

// value: a 14-bit two's complement sample.
uint8_t Ulaw14(int value) {
    int mask;
    if (value < 0) {
        value = -value;
        mask = 0x7F;
    } else {
        mask = 0xFF;
    }
    if (value > kClip) value = kClip;
    value += kBias >> 2;
    const int seg = Segment(value, kSegUlawEnd);
    if (seg >= 8) return uint8_t(0x7F ^ mask);
    const int code = (seg << 4) | ((value >> (seg + 1)) & 0xF);
    return uint8_t(code ^ mask);
}

// value: a 13-bit two's complement sample.
uint8_t Alaw13(int value) {
    int mask;
    if (value >= 0) {
        mask = 0xD5;
    } else {
        mask = 0x55;
        value = -value - 1;
    }
    const int seg = Segment(value, kSegAlawEnd);
    if (seg >= 8) return uint8_t(0x7F ^ mask);
    int code = seg << 4;
    code |= seg < 2 ? (value >> 1) & 0xF : (value >> seg) & 0xF;
    return uint8_t(code ^ mask);
}

struct Tables {
    int16_t ulaw[256];
    int16_t alaw[256];
    // The codes of every 14-bit (mu-law) and 13-bit (A-law) sample, offset to start at 0: a
    // sample costs one look-up in place of a search of the segments.
    uint8_t ulawCode[1 << 14];
    uint8_t alawCode[1 << 13];
    Tables() {
        for (int v = 0; v < (1 << 14); ++v) ulawCode[v] = Ulaw14(v - (1 << 13));
        for (int v = 0; v < (1 << 13); ++v) alawCode[v] = Alaw13(v - (1 << 12));
        for (int i = 0; i < 256; ++i) {
            int u = ~i & 0xFF;
            int t = ((u & 0xF) << 3) + kBias;
            t <<= (u & 0x70) >> 4;
            ulaw[i] = int16_t((u & 0x80) ? kBias - t : t - kBias);

            int a = i ^ 0x55;
            int v = (a & 0xF) << 4;
            const int seg = (a & 0x70) >> 4;
            if (seg == 0)
                v += 8;
            else if (seg == 1)
                v += 0x108;
            else
                v = (v + 0x108) << (seg - 1);
            alaw[i] = int16_t((a & 0x80) ? v : -v);
        }
    }
};

const Tables& GetTables() {
    static const Tables t;
    return t;
}

// The code of every sample, indexed by the sample shifted right (arithmetically) by 2 for mu-law
// and by 3 for A-law.
const uint8_t* UlawCodes() { return GetTables().ulawCode + (1 << 13); }
const uint8_t* AlawCodes() { return GetTables().alawCode + (1 << 12); }

}  // namespace

// Arithmetic shifts keep the floor of negative samples, as the reference conversion does.
uint8_t LinearToUlaw(int16_t sample) { return UlawCodes()[sample >> 2]; }
uint8_t LinearToAlaw(int16_t sample) { return AlawCodes()[sample >> 3]; }
int16_t UlawToLinear(uint8_t code) { return GetTables().ulaw[code]; }
int16_t AlawToLinear(uint8_t code) { return GetTables().alaw[code]; }
const int16_t* UlawTable() { return GetTables().ulaw; }
const int16_t* AlawTable() { return GetTables().alaw; }
void EncodeUlaw(const int16_t* in, int count, uint8_t* out) {
    const uint8_t* codes = UlawCodes();
    for (int i = 0; i < count; ++i) out[i] = codes[in[i] >> 2];
}
void EncodeAlaw(const int16_t* in, int count, uint8_t* out) {
    const uint8_t* codes = AlawCodes();
    for (int i = 0; i < count; ++i) out[i] = codes[in[i] >> 3];
}

}  // namespace g711
