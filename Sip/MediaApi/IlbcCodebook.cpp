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

// cross[i] = sum of t[j] * m[memLen - len - i + j] for the first count lags, from the memory
// reversed (r[k] = m[memLen - 1 - k]) so that neighbouring lags sit side by side: eight lags at a
// time, every target sample broadcast over them.
void SlidingCross(const float* t, int len, const float* r, int count, float* cross) {
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        Float4 s0 = {0, 0, 0, 0}, s1 = {0, 0, 0, 0};
        for (int j = 0; j < len; ++j) {
            const float* p = r + len - 1 - j + i;
            s0 += t[j] * Load4(p);
            s1 += t[j] * Load4(p + 4);
        }
        std::memcpy(cross + i, &s0, sizeof s0);
        std::memcpy(cross + i + 4, &s1, sizeof s1);
    }
    for (; i < count; ++i) {
        float s = 0.0f;
        for (int j = 0; j < len; ++j) s += t[j] * r[len - 1 - j + i];
        cross[i] = s;
    }
}

}  // namespace

void FilterMemory(const float* mem, int memLen, float* out) {
    // Zeros stand for the samples before and after the memory.
    float padded[3 + kMemLen + 4] = {};
    std::memcpy(padded + 3, mem, sizeof(float) * memLen);
    for (int k = 0; k < memLen; ++k) {
        float s = 0.0f;
        for (int j = 0; j < 8; ++j) s += padded[k + j] * kCbFilter[7 - j];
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

void Codebook::Prepare(Section& sec, const float* m, int memLen, int len) {
    sec.mem = m;
    for (int k = 0; k < memLen; ++k) sec.reversed[k] = m[memLen - 1 - k];
    int plain = PlainCount(memLen, len);
    // Energies of the plain vectors by a running sum: each lag adds one sample and drops one.
    float e = Dot(m + memLen - len, m + memLen - len, len);
    for (int i = 0; i < plain; ++i) {
        if (i > 0) {
            float in = m[memLen - len - i], out = m[memLen - i];
            e += in * in - out * out;
        }
        sec.invPlain[i] = InvEnergy(e);
    }
    if (len != kSubLen) return;
    for (int a = 0; a < kAug; ++a) {
        float* v = sec.aug + a * kSubLen;
        SectionVector(m, memLen, len, plain + a, v);
        sec.invAug[a] = InvEnergy(Dot(v, v, len));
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
    Prepare(sections_[0], wm, memLen, len);
    Prepare(sections_[1], filtered_, memLen, len);
    const int section = SectionSize(memLen, len), plain = PlainCount(memLen, len);
    const int augCount = section - plain;

    float sum[kSubLen] = {};
    float gains[kStages];
    for (int s = 0; s < kStages; ++s) {
        float bestMeasure = -1e7f, bestGain = 0.0f;
        int best = 0;
        const float* bestVec = sections_[0].mem + memLen - len;
        // Keeps candidate (cross, invEnergy) when it beats the best so far within the gain bound;
        // the first stage's gain must be positive.
        auto consider = [&](float cross, float inv, int index, const float* vec) {
            if (s == 0 && cross <= 0.0f) return;
            float measure = cross * cross * inv, g = cross * inv;
            if (measure > bestMeasure && std::fabs(g) < kMaxGain) {
                bestMeasure = measure;
                bestGain = g;
                best = index;
                bestVec = vec;
            }
        };
        int count = ranges[s] < plain ? ranges[s] : plain;
        for (int k = 0; k < 2; ++k) {
            Section& sec = sections_[k];
            SlidingCross(t, len, sec.reversed, count, sec.cross);
            for (int i = 0; i < count; ++i)
                consider(sec.cross[i], sec.invPlain[i], k * section + i, sec.mem + memLen - len - i);
            for (int a = 0; a < augCount; ++a) {
                const float* v = sec.aug + a * kSubLen;
                consider(Dot(t, v, len), sec.invAug[a], k * section + plain + a, v);
            }
        }
        code.index[s] = best;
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
            sum[j] += q * bestVec[j];
            t[j] -= q * bestVec[j];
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
