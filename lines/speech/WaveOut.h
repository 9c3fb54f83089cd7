// Wave files of the speech output: 8000 samples per second, one channel, in the four formats
// the speech commands write, and the 16-bit PCM to A-law conversion.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace speech {

// Format argument of the speech commands: 0 16-bit PCM, 1 A-law, 2 mu-law, any other 8-bit PCM.
struct WaveFormat {
    uint16_t tag;          // 1 PCM, 6 A-law, 7 mu-law
    uint16_t bits;
    uint16_t blockAlign;
    uint32_t bytesPerSec;
};
WaveFormat WaveFormatOf(int format);

// The 46-byte header (18-byte format chunk, extra size 0) of a mono 8 kHz file of n data bytes.
std::vector<unsigned char> WaveHeader(const WaveFormat& f, uint32_t n);

// Writes 8 kHz samples as a wave file of the given format: false when it cannot be written.
bool WriteWave(const std::string& path, const std::vector<int16_t>& samples, int format);

uint8_t LinearToAlaw(int16_t s);
uint8_t LinearToUlaw(int16_t s);

// 16-bit PCM wave to A-law wave: 0 done, -1 input cannot be opened, -2 input is not RIFF/WAVE
// or has no data chunk or the output cannot be created, -3 input is not 16-bit PCM. The
// chunks are walked up to "data"; the output is left only when the result is 0.
int PcmWavToAlawWav(const std::string& in, const std::string& out);

}  // namespace speech
