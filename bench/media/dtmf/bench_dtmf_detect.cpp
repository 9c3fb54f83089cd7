// Acceptance of the in-band key-tone detector over a table of tone conditions (frequency
// offsets, durations, twist, noise), printed as detected/expected per row next to spandsp's
// detector fed the same audio, and the cost of both per second of audio.
//
// Usage: bench_dtmf_detect [trials-per-key]   (default 8)
#include "DtmfDetector.h"

#include <spandsp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kRow[4] = {697, 770, 852, 941};
constexpr double kCol[4] = {1209, 1336, 1477, 1633};
const char* const kPad[4] = {"123A", "456B", "789C", "*0#D"};

// Amplitude of a sine at `dbm0` in 16-bit linear (a full-scale sine is +3.14 dBm0).
double Amp(double dbm0) { return 32767.0 * std::pow(10.0, (dbm0 - 3.14) / 20.0); }

struct Row {
    const char* name;
    double offsetPct;  // frequency offset of both tones
    int toneMs;
    double lowDbm0;    // row tone level
    double highDbm0;   // column tone level
    double snrDb;      // white noise below the tone power; 0 = none
    bool shouldDetect;
};

const Row kRows[] = {
    {"nominal, 60 ms, -10 dBm0 each", 0, 60, -10, -10, 0, true},
    {"offset +1.5 %", 1.5, 60, -10, -10, 0, true},
    {"offset -1.5 %", -1.5, 60, -10, -10, 0, true},
    {"offset +3.5 % (reject)", 3.5, 60, -10, -10, 0, false},
    {"offset -3.5 % (reject)", -3.5, 60, -10, -10, 0, false},
    {"duration 40 ms", 0, 40, -10, -10, 0, true},
    {"duration 23 ms (reject)", 0, 23, -10, -10, 0, false},
    {"column +4 dB (reverse twist limit)", 0, 60, -12, -8, 0, true},
    {"row +8 dB (normal twist limit)", 0, 60, -6, -14, 0, true},
    {"low level -25 dBm0 each", 0, 60, -25, -25, 0, true},
    {"noise, SNR 20 dB", 0, 60, -10, -10, 20, true},
    {"noise, SNR 12 dB", 0, 60, -10, -10, 12, true},
};

std::vector<int16_t> MakeTrial(const Row& r, char key, std::mt19937& rng) {
    int ri = 0, ci = 0;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            if (kPad[a][b] == key) ri = a, ci = b;
    const double f1 = kRow[ri] * (1 + r.offsetPct / 100), f2 = kCol[ci] * (1 + r.offsetPct / 100);
    const double a1 = Amp(r.lowDbm0), a2 = Amp(r.highDbm0);
    std::uniform_int_distribution<int> lead(400, 959);  // random alignment to the 160-sample blocks
    std::uniform_real_distribution<double> phase(0, 2 * M_PI);
    const double p1 = phase(rng), p2 = phase(rng);
    const int before = lead(rng), n = r.toneMs * 8, after = 800;
    const double noiseRms = r.snrDb > 0 ? std::sqrt((a1 * a1 + a2 * a2) / 2 / std::pow(10, r.snrDb / 10)) : 0;
    std::normal_distribution<double> noise(0, noiseRms > 0 ? noiseRms : 1);
    std::vector<int16_t> pcm(size_t(before + n + after));
    for (size_t i = 0; i < pcm.size(); ++i) {
        double s = 0;
        const int k = int(i) - before;
        if (k >= 0 && k < n) s = a1 * std::sin(2 * M_PI * f1 * k / 8000 + p1) + a2 * std::sin(2 * M_PI * f2 * k / 8000 + p2);
        if (noiseRms > 0) s += noise(rng);
        pcm[i] = int16_t(std::lround(std::fmax(-32768, std::fmin(32767, s))));
    }
    return pcm;
}

std::string Ours(const std::vector<int16_t>& pcm) {
    media::TagDtmfDetector det;
    std::string got;
    for (size_t i = 0; i + 160 <= pcm.size(); i += 160) {
        int d;
        if (det.Detect(&pcm[i], &d)) got.push_back(media::TagDtmfDetector::IndexToChar(d));
    }
    return got;
}

std::string Theirs(const std::vector<int16_t>& pcm) {
    dtmf_rx_state_t* s = dtmf_rx_init(nullptr, nullptr, nullptr);
    for (size_t i = 0; i + 160 <= pcm.size(); i += 160) dtmf_rx(s, &pcm[i], 160);
    char buf[64];
    const size_t n = dtmf_rx_get(s, buf, sizeof buf - 1);
    dtmf_rx_free(s);
    return std::string(buf, n);
}

}  // namespace

int main(int argc, char** argv) {
    const int trials = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const std::string keys = "123A456B789C*0#D";
    std::mt19937 rng(12345);
    std::printf("In-band key-tone acceptance: %d trials x 16 keys per row, random phase and block alignment\n",
                trials);
    std::printf("%-34s %12s %12s %10s\n", "condition", "ours", "spandsp", "expected");
    std::vector<std::vector<int16_t>> all;
    for (const Row& r : kRows) {
        int ours = 0, theirs = 0, total = 0;
        for (int t = 0; t < trials; ++t) {
            for (char k : keys) {
                auto pcm = MakeTrial(r, k, rng);
                ++total;
                const std::string a = Ours(pcm), b = Theirs(pcm);
                // A detection is exactly the key, once; for rows to reject, any digit counts.
                if (r.shouldDetect ? a == std::string(1, k) : !a.empty()) ++ours;
                if (r.shouldDetect ? b == std::string(1, k) : !b.empty()) ++theirs;
                if (all.size() < 400) all.push_back(std::move(pcm));
            }
        }
        std::printf("%-34s %5d/%-6d %5d/%-6d %4d/%d\n", r.name, ours, total, theirs, total,
                    r.shouldDetect ? total : 0, total);
    }

    // Cost per second of audio, both detectors over the same blocks.
    size_t samples = 0;
    for (const auto& p : all) samples += p.size() / 160 * 160;
    auto time = [&](auto fn) {
        const auto t0 = std::chrono::steady_clock::now();
        size_t sink = 0;
        for (int rep = 0; rep < 20; ++rep)
            for (const auto& p : all) sink += fn(p).size();
        const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (sink == size_t(-1)) std::puts("");
        return sec / (20.0 * double(samples) / 8000.0);
    };
    const double ours = time(Ours), theirs = time(Theirs);
    std::printf("cost per second of audio: ours %.2f us, spandsp %.2f us, ratio ours/spandsp %.2f\n", ours * 1e6,
                theirs * 1e6, ours / theirs);
    return 0;
}
