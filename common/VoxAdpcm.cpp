/*
 * Decodes 4-bit ADPCM into 16-bit samples and wraps them in a WAV file. The conversion reads a
 * piece, decodes it, stores the samples low byte first and writes them. One decoder serves the
 * whole file, because each sample builds on the value and step left by the one before.
 */
#include "VoxAdpcm.h"

#include "WavFile.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vox {
namespace {

constexpr int kSteps[49] = {16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,  45,   50,   55,   60,   66,  73,
                            80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209, 230,  253,  279,  307,  337, 371,
                            408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
// Step index change by the nibble's low three bits: small differences shrink the step, large ones
// widen it.
constexpr int kAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
constexpr size_t kPiece = 32768;  // .VOX bytes per piece

}  // namespace

void Decoder::Decode(const uint8_t* in, size_t n, int16_t* out) {
    for (size_t i = 0; i < 2 * n; ++i) {
        const int nib = (i & 1) ? in[i / 2] & 0x0F : in[i / 2] >> 4;
        const int step = kSteps[index_];
        // On a fresh decoder nibble 7 gives 2+16+8+4 = 30, so the output is 300 and the index
        // moves to 8, step 34.
        int diff = step >> 3;
        if (nib & 4) diff += step;
        if (nib & 2) diff += step >> 1;
        if (nib & 1) diff += step >> 2;
        if (nib & 8) diff = -diff;
        sample_ = std::clamp(sample_ + diff, -2048, 2047);
        index_ = std::clamp(index_ + kAdjust[nib & 7], 0, 48);
        // The clamp above keeps this within -20480 to 20470, inside int16_t.
        out[i] = int16_t(sample_ * 10);
    }
}

int VoxToWav(const std::string& voxPath, const std::string& wavPath) {
    FILE* in = std::fopen(voxPath.c_str(), "rb");
    if (!in) return -1;
    FILE* out = std::fopen(wavPath.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return -2;
    }
    // Holds the header's place with length 0 until the total is known.
    std::vector<uint8_t> head = wav::Header(wav::Pcm16Fmt(), 0, true);
    bool ok = std::fwrite(head.data(), 1, head.size(), out) == head.size();
    Decoder dec;
    std::vector<uint8_t> piece(kPiece);
    std::vector<int16_t> samples(2 * kPiece);
    std::vector<uint8_t> bytes(4 * kPiece);
    uint64_t total = 0;
    size_t n;
    while (ok && (n = std::fread(piece.data(), 1, piece.size(), in)) > 0) {
        dec.Decode(piece.data(), n, samples.data());
        for (size_t i = 0; i < 2 * n; ++i) {
            bytes[2 * i] = uint8_t(uint16_t(samples[i]));
            bytes[2 * i + 1] = uint8_t(uint16_t(samples[i]) >> 8);
        }
        ok = std::fwrite(bytes.data(), 1, 4 * n, out) == 4 * n;
        total += 4 * n;
    }
    std::fclose(in);
    // Sizes past 4 GB cannot be told in a header: such a conversion fails.
    ok = ok && total <= 0xFFFFFFFFull - 38;
    if (ok) {
        head = wav::Header(wav::Pcm16Fmt(), uint32_t(total), true);
        ok = std::fseek(out, 0, SEEK_SET) == 0 && std::fwrite(head.data(), 1, head.size(), out) == head.size();
    }
    // fclose comes first so that it runs even after a failure; it also reports buffered data that
    // could not be written.
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        std::remove(wavPath.c_str());
        return -2;
    }
    return 0;
}

}  // namespace vox
