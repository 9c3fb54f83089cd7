#include "G711Coder.h"

#include "G711.h"

int TagUlawCoder::Encode(const short* samples, int count, unsigned char* out) {
    if (count > 0) g711::EncodeUlaw(samples, count, out);
    return count > 0 ? count : 0;
}

namespace {
// G.711 payloads are cut into 10 ms frames.
int G711FrameLength(int remaining) { return remaining < 80 ? remaining : 80; }
}  // namespace

int TagUlawCoder::FrameLength(const unsigned char*, int remaining) const { return G711FrameLength(remaining); }
int TagAlawCoder::FrameLength(const unsigned char*, int remaining) const { return G711FrameLength(remaining); }

int TagUlawCoder::DecodeFrame(const unsigned char* payload, int length, short* out) {
    const int16_t* table = g711::UlawTable();
    for (int i = 0; i < length; ++i) out[i] = table[payload[i]];
    return length > 0 ? length : 0;
}

int TagAlawCoder::Encode(const short* samples, int count, unsigned char* out) {
    if (count > 0) g711::EncodeAlaw(samples, count, out);
    return count > 0 ? count : 0;
}

int TagAlawCoder::DecodeFrame(const unsigned char* payload, int length, short* out) {
    const int16_t* table = g711::AlawTable();
    for (int i = 0; i < length; ++i) out[i] = table[payload[i]];
    return length > 0 ? length : 0;
}
