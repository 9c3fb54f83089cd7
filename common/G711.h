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
// The codes of all samples for converting whole buffers, indexed by the sample shifted right
// (arithmetically) by 2 for mu-law and by 3 for A-law: code = UlawCodes()[sample >> 2].
const uint8_t* UlawCodes();
const uint8_t* AlawCodes();

}  // namespace g711
