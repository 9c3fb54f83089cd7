#include "G711Coder.h"

#include "G711.h"

int TagUlawCoder::Encode(const short* samples, int count, unsigned char* out) {
    for (int i = 0; i < count; ++i) out[i] = media::LinearToUlaw(samples[i]);
    return count > 0 ? count : 0;
}

int TagUlawCoder::Decode(const unsigned char* payload, int length, short* out) {
    for (int i = 0; i < length; ++i) out[i] = media::UlawToLinear(payload[i]);
    return length > 0 ? length : 0;
}

int TagAlawCoder::Encode(const short* samples, int count, unsigned char* out) {
    for (int i = 0; i < count; ++i) out[i] = media::LinearToAlaw(samples[i]);
    return count > 0 ? count : 0;
}

int TagAlawCoder::Decode(const unsigned char* payload, int length, short* out) {
    for (int i = 0; i < length; ++i) out[i] = media::AlawToLinear(payload[i]);
    return length > 0 ? length : 0;
}
