// In-band keypad-tone detector: eight second-order resonators over 160-sample blocks in 16-bit
// fixed point. A digit is reported on the second qualifying block that names it; a new digit
// needs a quiet block first.
#pragma once
#include <cstdint>

namespace media {

class TagDtmfDetector {
public:
    static constexpr int kBlock = 160;
    static constexpr int kNone = 16;

    // Runs one block of 160 samples; true when a digit is confirmed (its index in *digit).
    bool Detect(const int16_t* samples, int* digit);

    // Index 0..15 of the detector's table to its character ('0'..'9', 'A'..'D', '*', '#').
    static char IndexToChar(int index);

    // Energies of the last block (rows 0..3, columns 4..7), for diagnostics and tests.
    const int16_t* Energies() const { return energy_; }

private:
    int blockSize_ = kBlock;
    int16_t lastDigit_ = kNone;
    int ready_ = 1;
    int16_t state_[8][2] = {};  // older, latest
    int16_t energy_[8] = {};
};

}  // namespace media
