// ".VOX" ADPCM conversion against sox's own decoder of the same file.
#include "LinesTestDir.h"
#include "VoxAdpcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<int16_t> Samples(const std::string& bytes, size_t from) {
    std::vector<int16_t> s((bytes.size() - from) / 2);
    std::memcpy(s.data(), bytes.data() + from, s.size() * 2);
    return s;
}

// Correlation of the sample-to-sample steps: the two decoders round a step differently, and an
// ADPCM decoder sums its steps, so their outputs drift apart by a slow offset.
double StepCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t from) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = from; i + 1 < a.size() && i + 1 < b.size(); ++i) {
        const double x = a[i + 1] - a[i], y = b[i + 1] - b[i];
        ab += x * y, aa += x * x, bb += y * y;
    }
    return ab / std::sqrt(aa * bb);
}

}  // namespace

TEST(Vox, ConvertsInPiecesToTheSoundSoxDecodes) {
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox not installed";
    LinesTestDir dir;
    // 10 s: 40000 .VOX bytes, more than one piece of the conversion.
    ASSERT_EQ(std::system("sox -q -n -r 8000 -c 1 -t vox v.vox synth 10 sine 300:900 vol 0.5"), 0);
    ASSERT_EQ(std::system("sox -q -r 8000 -c 1 -t vox v.vox -t s16 sox.raw"), 0);
    ASSERT_EQ(vox::VoxToWav("v.vox", "v.wav"), 0);
    const std::string w = LinesTestDir::Read("v.wav");
    ASSERT_EQ(w.size(), 46u + 4 * 40000);
    uint32_t riff, fmtLen, data;
    std::memcpy(&riff, w.data() + 4, 4);
    std::memcpy(&fmtLen, w.data() + 16, 4);
    std::memcpy(&data, w.data() + 42, 4);
    EXPECT_EQ(riff, 38u + 160000);
    EXPECT_EQ(fmtLen, 18u);
    EXPECT_EQ(data, 160000u);
    EXPECT_EQ(w.substr(20, 2), std::string("\x01\x00", 2));
    // The same sound.
    EXPECT_GE(StepCorrelation(Samples(w, 46), Samples(LinesTestDir::Read("sox.raw"), 0), 400), 0.999);

    EXPECT_EQ(vox::VoxToWav("missing.vox", "m.wav"), -1);
    std::filesystem::create_directory("dir.wav");
    EXPECT_EQ(vox::VoxToWav("v.vox", "dir.wav"), -2);
}
