// Reads a voice file for a player: 8000 Hz mono WAV, 16-bit linear PCM or 8-bit A-law. The
// whole audio is loaded at once, so no file access happens while the player runs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace media {

enum WavFormat : int {
    kWavLinear16 = 0,      // format tag 1
    kWavAlaw = 1,          // format tag 6, 8 bits per sample (also set for a file without "RIFF")
    kWavBadRate = -1,      // sample rate other than 8000
    kWavBadAlawBits = -2,  // A-law with other than 8 bits per sample
    kWavUnsupported = -3,  // no "fmt " chunk, or a format tag that is neither 1 nor 6
    kWavNotOpened = -4,    // the file could not be opened
    kWavBadLayout = -5,    // not mono, or linear PCM with other than 16 bits per sample
    kWavNotAFile = -6,     // a device, FIFO or folder: nothing the player could load whole
    kWavTooLarge = -7,     // more audio than a player holds (kWavMaxFileBytes)
};

// The largest file a player loads: about 18 hours of 16-bit audio.
constexpr uint64_t kWavMaxFileBytes = uint64_t(1) << 30;

struct WavAudio {
    int format = kWavNotOpened;
    std::vector<uint8_t> audio;  // empty when the file gives no playable audio
    bool Playable() const { return !audio.empty(); }
};

// Loads a regular file by name (already a file-system path); anything else is refused without
// waiting for a writer or reading an endless stream.
WavAudio LoadWavFile(const std::string& path);
// Parses a whole file image held in memory (the same rules).
WavAudio ParseWav(const uint8_t* data, size_t size);

}  // namespace media
