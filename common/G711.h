// ITU-T G.711 A-law and mu-law conversions of 16-bit linear samples.
#pragma once
#include <cstdint>

namespace g711 {

uint8_t LinearToUlaw(int16_t sample);
uint8_t LinearToAlaw(int16_t sample);
int16_t UlawToLinear(uint8_t code);
int16_t AlawToLinear(uint8_t code);
// The linear values of all 256 codes, indexed by code (for converting whole buffers).
const int16_t* UlawTable();
const int16_t* AlawTable();
// Whole buffers: out[i] = LinearToUlaw(in[i]) (LinearToAlaw) for count samples, through the
// code tables (a look-up a sample).
void EncodeUlaw(const int16_t* in, int count, uint8_t* out);
void EncodeAlaw(const int16_t* in, int count, uint8_t* out);

}  // namespace g711
