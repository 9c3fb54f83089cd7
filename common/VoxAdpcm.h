// Dialogic 4-bit ADPCM (".VOX" files, 8000 samples per second): the decoder and the conversion
// of a file into a 16-bit PCM WAV file, done in pieces so that no file is held whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vox {

class Decoder {
public:
    // Two samples per byte, the high nibble first; each sample is the 12-bit value times 10.
    void Decode(const uint8_t* in, size_t n, int16_t* out);

private:
    int sample_ = 0;
    int index_ = 0;  // step 16, where Dialogic encoders start
};

// 0; -1 the .VOX file cannot be opened; -2 the WAV file cannot be created or written (it is then
// removed). The WAV file has the 46-byte header.
int VoxToWav(const std::string& voxPath, const std::string& wavPath);

}  // namespace vox
