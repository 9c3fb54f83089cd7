// Little-endian stores for the headers of the WAV files the sound card writes.
#pragma once
#include <cstdint>

inline void PutLe16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
inline void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The 16 bytes of a fmt chunk for 16-bit linear PCM.
inline void PutPcm16Format(uint8_t* p, uint32_t rate, uint16_t channels) {
    PutLe16(p, 1);
    PutLe16(p + 2, channels);
    PutLe32(p + 4, rate);
    PutLe32(p + 8, rate * channels * 2);
    PutLe16(p + 12, uint16_t(channels * 2));
    PutLe16(p + 14, 16);
}
