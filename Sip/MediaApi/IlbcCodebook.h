// Adaptive codebook of the iLBC encoder: each block of excitation outside the start state is
// described by three stages of (codebook vector, gain) drawn from the excitation decoded so far.
#pragma once

namespace ilbc {

constexpr int kOrder = 10;        // LPC order
constexpr int kSubLen = 40;       // samples of a block
constexpr int kStages = 3;        // gain-shape stages of a block
constexpr int kMemLen = 147;      // codebook memory of a 40-sample block
constexpr int kShortMemLen = 85;  // codebook memory of the short block next to the start state

// Codebook indexes (in the encoder's numbering) and gain indexes of one block.
struct CbCode {
    int index[kStages];
    int gain[kStages];
};

// All vectors live in the object; nothing is allocated while encoding.
class Codebook {
public:
    // Finds the code of target (len samples: 40, or the 22 of the short block) against the decoded
    // excitation mem (memLen samples, oldest first). Target and memory are weighted by
    // 1/weightA(z) before the search. ranges: lags of the plain sections searched per stage.
    void Search(const float* target, int len, const float* mem, int memLen, const float* weightA,
                const int ranges[kStages], CbCode& code);
    // The excitation the decoder rebuilds from code and the same (unweighted) memory.
    void Build(const CbCode& code, const float* mem, int memLen, int len, float* out);

private:
    static constexpr int kMaxPlain = kMemLen - kSubLen + 1;
    static constexpr int kAug = 20;
    // Section of the codebook: plain vectors, then interpolated ones (40-sample blocks only).
    static int PlainCount(int memLen, int len) { return memLen - len + 1; }
    static int SectionSize(int memLen, int len) {
        return PlainCount(memLen, len) + (len == kSubLen ? kAug : 0);
    }
    // One section's vectors and their inverse energies, built on memory m.
    struct Section {
        const float* mem;
        float reversed[kMemLen];
        float aug[kAug * kSubLen];
        float invPlain[kMaxPlain];
        float invAug[kAug];
        float cross[kMaxPlain];
    };
    void Prepare(Section& sec, const float* m, int memLen, int len);

    float weighted_[kOrder + kMemLen + kSubLen];
    float filtered_[kMemLen];
    float built_[kSubLen];
    Section sections_[2];
};

// Filters one codebook memory with the expansion filter (the second codebook section).
void FilterMemory(const float* mem, int memLen, float* out);
// Vector local of a section built on memory m (plain or interpolated), len samples into out.
void SectionVector(const float* m, int memLen, int len, int local, float* out);

}  // namespace ilbc
