#include "DtmfDetector.h"
#include "WavReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace media;

namespace {

constexpr double kRow[4] = {697, 770, 852, 941};
constexpr double kCol[4] = {1209, 1336, 1477, 1633};
const char* const kPad[4] = {"123A", "456B", "789C", "*0#D"};

struct Tone {
    double f1, f2;
    double a1, a2;
};

Tone DigitTone(char d, double amp = 6000) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (kPad[r][c] == d) return {kRow[r], kCol[c], amp, amp};
    return {0, 0, 0, 0};
}

void AddTone(std::vector<int16_t>& out, const Tone& t, int ms) {
    const int n = ms * 8;
    const size_t start = out.size();
    for (int i = 0; i < n; ++i) {
        const double s = t.a1 * std::sin(2 * M_PI * t.f1 * double(start + i) / 8000) +
                         t.a2 * std::sin(2 * M_PI * t.f2 * double(start + i) / 8000);
        out.push_back(int16_t(std::lround(s)));
    }
}
void AddSilence(std::vector<int16_t>& out, int ms) { out.insert(out.end(), size_t(ms * 8), 0); }

std::string Detect(TagDtmfDetector& det, const std::vector<int16_t>& pcm) {
    std::string got;
    for (size_t i = 0; i + 160 <= pcm.size(); i += 160) {
        int d = -1;
        if (det.Detect(&pcm[i], &d)) got.push_back(TagDtmfDetector::IndexToChar(d));
    }
    return got;
}
std::string Detect(const std::vector<int16_t>& pcm) {
    TagDtmfDetector det;
    return Detect(det, pcm);
}

}  // namespace

TEST(DtmfDetector, EveryKeyAtSeveralLevels) {
    const std::string keys = "123A456B789C*0#D";
    for (double amp : {1000.0, 6000.0, 15000.0}) {  // quiet blocks, near the gain knee, loud
        SCOPED_TRACE(amp);
        std::vector<int16_t> pcm;
        AddSilence(pcm, 40);
        for (char k : keys) {
            AddTone(pcm, DigitTone(k, amp), 60);
            AddSilence(pcm, 40);
        }
        EXPECT_EQ(Detect(pcm), keys);
    }
}

TEST(DtmfDetector, FiveFromSixtyMillisecondsAfterSilence) {
    std::vector<int16_t> pcm;
    AddSilence(pcm, 100);
    AddTone(pcm, {770, 1336, 5000, 5000}, 60);
    AddSilence(pcm, 100);
    EXPECT_EQ(Detect(pcm), "5");
}

TEST(DtmfDetector, SteadyToneGivesOneDigitUntilAQuietBlock) {
    std::vector<int16_t> pcm;
    AddTone(pcm, DigitTone('7'), 1000);
    EXPECT_EQ(Detect(pcm), "7");
    // The same key without a quiet block in between stays one digit; after one it counts again.
    std::vector<int16_t> two;
    AddTone(two, DigitTone('7'), 200);
    AddTone(two, DigitTone('8'), 200);
    AddSilence(two, 20);
    AddTone(two, DigitTone('8'), 200);
    EXPECT_EQ(Detect(two), "78");
}

TEST(DtmfDetector, NeedsTwoQualifyingBlocksOfTheSameDigit) {
    std::vector<int16_t> pcm;
    AddSilence(pcm, 20);
    AddTone(pcm, DigitTone('1'), 20);  // one block of '1'
    AddTone(pcm, DigitTone('2'), 20);  // then one of '2'
    AddTone(pcm, DigitTone('1'), 20);  // then '1' again: still no two in a row
    AddSilence(pcm, 40);
    EXPECT_EQ(Detect(pcm), "");
}

TEST(DtmfDetector, RejectsWhatIsNotAKeyTone) {
    struct Case {
        const char* name;
        Tone tone;
    } cases[] = {
        {"row tone alone", {697, 0, 8000, 0}},
        {"column tone alone", {0, 1336, 0, 8000}},
        {"two row tones", {697, 852, 5000, 5000}},
        {"strong twist", {770, 1336, 8000, 400}},
        {"speech-band tone", {440, 0, 8000, 0}},
        {"too quiet", {770, 1336, 60, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> pcm;
        AddTone(pcm, c.tone, 500);
        EXPECT_EQ(Detect(pcm), "");
    }
}

TEST(DtmfDetector, ResonatorStatesStartFreshEveryBlock) {
    // A loud tone block followed by a quiet one: the quiet block's energies come from its own
    // samples only.
    TagDtmfDetector det;
    std::vector<int16_t> pcm;
    AddTone(pcm, DigitTone('5', 15000), 20);
    AddSilence(pcm, 20);
    int d;
    det.Detect(&pcm[0], &d);
    EXPECT_GT(det.Energies()[1] + det.Energies()[5], 2000);
    det.Detect(&pcm[160], &d);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(det.Energies()[k], 0);
}

// Tones made by sox, read through the WAV reader.
TEST(DtmfDetector, SoxMadeTones) {
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox not installed";
    const auto dir = std::filesystem::temp_directory_path() / ("media_sox_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string keys = "159#*0D";
    std::string list;
    int n = 0;
    for (char k : keys) {
        const Tone t = DigitTone(k);
        const std::string f = (dir / ("k" + std::to_string(n++) + ".wav")).string();
        const std::string cmd = "sox -q -n -r 8000 -c 1 -b 16 -e signed-integer " + f + " synth 0.07 sine " +
                                std::to_string(int(t.f1)) + " synth 0.07 sine mix " +
                                std::to_string(int(t.f2)) + " vol 0.4 pad 0.05 0.05";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        list += " " + f;
    }
    const std::string all = (dir / "all.wav").string();
    ASSERT_EQ(std::system(("sox -q" + list + " " + all).c_str()), 0);
    const WavAudio w = LoadWavFile(all);
    ASSERT_EQ(w.format, kWavLinear16);
    std::vector<int16_t> pcm(w.audio.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(w.audio[2 * i] | w.audio[2 * i + 1] << 8);
    EXPECT_EQ(Detect(pcm), keys);
    std::filesystem::remove_all(dir);
}
