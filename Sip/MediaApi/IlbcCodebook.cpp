#include "IlbcCodebook.h"

#include <cmath>
#include <cstring>

#include "IlbcDsp.h"
#include "IlbcTables.h"

namespace ilbc {
namespace {

constexpr float kMaxGain = 1.3f;
constexpr float kEps = 2.220446049250313e-16f;
constexpr int kAugFirstLag = 20;  // interpolated vectors repeat the last 20..39 samples
constexpr int kAugCount = 20;

float InvEnergy(float e) { return e > 0.0f ? 1.0f / (e + kEps) : 0.0f; }

// Nearest level of scale * table (ties to the lower index); the scale never drops below 0.1.
float QuantGain(float gain, float maxIn, const float* table, int size, int& index) {
    float scale = maxIn < 0.1f ? 0.1f : maxIn;
    int best = 0;
    float bestErr = 1e30f;
    for (int i = 0; i < size; ++i) {
        float d = gain - scale * table[i];
        if (d * d < bestErr) {
            bestErr = d * d;
            best = i;
        }
    }
    index = best;
    return scale * table[best];
}

// Dequantised gains of the three stages: each stage is scaled by the size of the one before.
void StageGains(const int index[kStages], float gains[kStages]) {
    gains[0] = kGainSq5[index[0]];
    float s1 = std::fabs(gains[0]) < 0.1f ? 0.1f : std::fabs(gains[0]);
    gains[1] = s1 * kGainSq4[index[1]];
    float s2 = std::fabs(gains[1]) < 0.1f ? 0.1f : std::fabs(gains[1]);
    gains[2] = s2 * kGainSq3[index[2]];
}

}  // namespace

void FilterMemory(const float* mem, int memLen, float* out) {
    for (int k = 0; k < memLen; ++k) {
        float s = 0.0f;
        for (int j = 0; j < 8; ++j) {
            int p = k - 3 + j;
            if (p >= 0 && p < memLen) s += mem[p] * kCbFilter[7 - j];
        }
        out[k] = s;
    }
}

void SectionVector(const float* m, int memLen, int len, int local, float* out) {
    int plain = memLen - len + 1;
    if (local < plain) {
        std::memcpy(out, m + memLen - len - local, sizeof(float) * len);
        return;
    }
    // The last `lag` samples repeated, with a five-sample cross-fade before the repetition.
    int lag = local - plain + kAugFirstLag;
    const float* once = m + memLen - lag;
    const float* twice = m + memLen - 2 * lag;
    for (int j = 0; j < len; ++j) {
        if (j < lag - 5) {
            out[j] = once[j];
        } else if (j < lag) {
            float alfa = 0.2f * float(j - (lag - 5));
            out[j] = (1.0f - alfa) * once[j] + alfa * twice[j];
        } else {
            out[j] = twice[j];
        }
    }
}

void Codebook::AddSection(const float* m, int memLen, int len, int firstIndex, float* aug) {
    int plain = PlainCount(memLen, len);
    // Energies of the plain vectors by a running sum: each lag adds one sample and drops one.
    float e = Dot(m + memLen - len, m + memLen - len, len);
    for (int i = 0; i < plain; ++i) {
        if (i > 0) {
            float in = m[memLen - len - i], out = m[memLen - i];
            e += in * in - out * out;
        }
        cand_[candCount_++] = {m + memLen - len - i, InvEnergy(e), firstIndex + i};
    }
    if (len != kSubLen) return;
    for (int a = 0; a < kAugCount; ++a) {
        float* v = aug + a * kSubLen;
        SectionVector(m, memLen, len, plain + a, v);
        cand_[candCount_++] = {v, InvEnergy(Dot(v, v, len)), firstIndex + plain + a};
    }
}

void Codebook::Search(const float* target, int len, const float* mem, int memLen,
                      const float* weightA, const int ranges[kStages], CbCode& code) {
    // Memory and target through the weighting filter, from rest.
    std::memset(weighted_, 0, sizeof(float) * kOrder);
    std::memcpy(weighted_ + kOrder, mem, sizeof(float) * memLen);
    std::memcpy(weighted_ + kOrder + memLen, target, sizeof(float) * len);
    AllPole(weighted_ + kOrder, memLen + len, weightA);
    const float* wm = weighted_ + kOrder;
    float t[kSubLen];
    std::memcpy(t, wm + memLen, sizeof(float) * len);
    float targetEnergy = Dot(t, t, len);

    FilterMemory(wm, memLen, filtered_);
    int section = SectionSize(memLen, len), plain = PlainCount(memLen, len);
    candCount_ = 0;
    AddSection(wm, memLen, len, 0, aug_[0]);
    AddSection(filtered_, memLen, len, section, aug_[1]);

    float sum[kSubLen] = {};
    float gains[kStages];
    for (int s = 0; s < kStages; ++s) {
        float bestMeasure = -1e7f, bestGain = 0.0f;
        const Candidate* best = &cand_[0];
        for (int c = 0; c < candCount_; ++c) {
            const Candidate& k = cand_[c];
            int local = k.index < section ? k.index : k.index - section;
            if (local < plain && local >= ranges[s]) continue;
            float cross = Dot(t, k.vec, len);
            if (s == 0 && cross <= 0.0f) continue;  // the first gain is positive
            float measure = cross * cross * k.invEnergy, g = cross * k.invEnergy;
            if (measure > bestMeasure && std::fabs(g) < kMaxGain) {
                bestMeasure = measure;
                bestGain = g;
                best = &k;
            }
        }
        code.index[s] = best->index;
        float q;
        if (s == 0) {
            float g = bestGain < 0.0f ? 0.0f : (bestGain > kMaxGain ? kMaxGain : bestGain);
            q = QuantGain(g, 1.0f, kGainSq5, 32, code.gain[0]);
        } else if (s == 1) {
            q = QuantGain(bestGain, std::fabs(gains[0]), kGainSq4, 16, code.gain[1]);
        } else {
            q = QuantGain(bestGain, std::fabs(gains[1]), kGainSq3, 8, code.gain[2]);
        }
        gains[s] = q;
        for (int j = 0; j < len; ++j) {
            sum[j] += q * best->vec[j];
            t[j] -= q * best->vec[j];
        }
    }

    // The decoder scales every stage with the first gain, so raising that gain scales the whole
    // reconstruction: raise it while the reconstruction stays below the target's energy, at most
    // to twice the chosen gain.
    float sumEnergy = Dot(sum, sum, len);
    int chosen = code.gain[0];
    for (int i = code.gain[0]; i < 32; ++i) {
        if (sumEnergy * kGainSq5[i] * kGainSq5[i] < targetEnergy * gains[0] * gains[0] &&
            kGainSq5[chosen] < 2.0f * gains[0])
            chosen = i;
    }
    code.gain[0] = chosen;
}

void Codebook::Build(const CbCode& code, const float* mem, int memLen, int len, float* out) {
    float gains[kStages];
    StageGains(code.gain, gains);
    int section = SectionSize(memLen, len);
    bool filteredDone = false;
    std::memset(out, 0, sizeof(float) * len);
    for (int s = 0; s < kStages; ++s) {
        const float* src = mem;
        int local = code.index[s];
        if (local >= section) {
            if (!filteredDone) FilterMemory(mem, memLen, filtered_);
            filteredDone = true;
            src = filtered_;
            local -= section;
        }
        SectionVector(src, memLen, len, local, built_);
        for (int j = 0; j < len; ++j) out[j] += gains[s] * built_[j];
    }
}

}  // namespace ilbc
