// The recorder's output file: 8000 Hz mono A-law WAV with a 44-byte header whose sizes are
// rewritten when the recording ends.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace media {

constexpr int kWavHeaderBytes = 44;

// The header for `total` bytes of A-law audio.
std::array<uint8_t, kWavHeaderBytes> AlawWavHeader(uint32_t total);

class WavAlawFile {
public:
    WavAlawFile() = default;
    ~WavAlawFile();
    WavAlawFile(const WavAlawFile&) = delete;
    WavAlawFile& operator=(const WavAlawFile&) = delete;

    // Creates (replacing) the file and writes a header for 0 bytes. On failure returns false
    // and Error() holds errno.
    bool Create(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    int Error() const { return error_; }
    // Writes the header for `total` bytes at the start; -10 when the file is not open.
    int WriteHeader(uint32_t total);
    // Appends audio behind the header and what was written before; false on a write error.
    bool Append(const uint8_t* bytes, size_t n);
    void Close();

private:
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace media
