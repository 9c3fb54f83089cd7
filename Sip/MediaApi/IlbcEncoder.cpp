#include "IlbcEncoder.h"

#include <cmath>
#include <cstring>

#include "IlbcDsp.h"
#include "IlbcTables.h"

using namespace ilbc;

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kChirpSynth = 0.9025f;   // bandwidth expansion of the analysed LPC
constexpr float kChirpWeight = 0.4222f;  // bandwidth expansion of the weighting filter
constexpr int kGrid = 100;               // root search grid of the LSF conversion (0.03 rad)

// Analysis windows: a Hann window over the past 60 and the current 180 samples, and an
// asymmetric window over the frame that peaks 20 samples before its end (no look-ahead); the
// lag window widens the formants by about 60 Hz and adds a little white noise.
struct Windows {
    float hann[240];
    float asym[240];
    float lag[kOrder + 1];
    float gridCos[kGrid + 1];
    Windows() {
        for (int i = 0; i < 240; ++i)
            hann[i] = 0.5f * (1.0f - std::cos(2.0f * kPi * float(i + 1) / 241.0f));
        for (int i = 0; i < 220; ++i) {
            float s = std::sin(kPi * float(i + 1) / 440.0f);
            asym[i] = s * s;
        }
        for (int i = 220; i < 240; ++i) asym[i] = std::cos(kPi * float(i - 220) / 40.0f);
        lag[0] = 1.0001f;
        for (int k = 1; k <= kOrder; ++k) {
            float w = 2.0f * kPi * 60.0f * float(k) / 8000.0f;
            lag[k] = std::exp(-0.5f * w * w);
        }
        for (int i = 0; i <= kGrid; ++i) gridCos[i] = std::cos(kPi * float(i) / float(kGrid));
    }
};

const Windows& Win() {
    static const Windows w;
    return w;
}

// Levinson-Durbin recursion: predictor a (a[0] = 1) from the autocorrelation r.
void Levinson(const float* r, float* a) {
    a[0] = 1.0f;
    for (int i = 1; i <= kOrder; ++i) a[i] = 0.0f;
    if (r[0] < 2.220446049250313e-16f) return;
    float err = r[0];
    float tmp[kOrder + 1];
    for (int m = 1; m <= kOrder; ++m) {
        float acc = r[m];
        for (int i = 1; i < m; ++i) acc += a[i] * r[m - i];
        float k = -acc / err;
        for (int i = 1; i < m; ++i) tmp[i] = a[i] + k * a[m - i];
        for (int i = 1; i < m; ++i) a[i] = tmp[i];
        a[m] = k;
        err *= (1.0f - k * k);
        if (err <= 0.0f) break;
    }
}

void Chirp(const float* in, float* out, float factor) {
    float c = factor;
    out[0] = in[0];
    for (int i = 1; i <= kOrder; ++i) {
        out[i] = in[i] * c;
        c *= factor;
    }
}

// Sum of c[n] * T_n(x), n = 0..5 (Clenshaw).
float Cheb(const float* c, float x) {
    float b1 = 0.0f, b2 = 0.0f;
    for (int n = 5; n >= 1; --n) {
        float b = c[n] + 2.0f * x * b1 - b2;
        b2 = b1;
        b1 = b;
    }
    return c[0] + x * b1 - b2;
}

// Roots in x = cos(w) of one of the two LSF polynomials, scanning w upwards; at most 5 kept.
int ChebRoots(const float* c, float* roots) {
    const float* grid = Win().gridCos;
    int found = 0;
    float xPrev = grid[0], fPrev = Cheb(c, xPrev);
    for (int i = 1; i <= kGrid && found < 5; ++i) {
        float x = grid[i], f = Cheb(c, x);
        if ((fPrev <= 0.0f) != (f <= 0.0f)) {
            float hi = xPrev, lo = x, fHi = fPrev;
            for (int it = 0; it < 10; ++it) {
                float mid = 0.5f * (hi + lo), fm = Cheb(c, mid);
                if ((fm <= 0.0f) == (fHi <= 0.0f)) {
                    hi = mid;
                    fHi = fm;
                } else {
                    lo = mid;
                }
            }
            // Last step: the secant between the bracket's ends.
            float fLo = Cheb(c, lo);
            roots[found++] = fHi == fLo ? 0.5f * (hi + lo) : hi - fHi * (lo - hi) / (fLo - fHi);
        }
        xPrev = x;
        fPrev = f;
    }
    return found;
}

// Line spectral frequencies (radians, ascending) of predictor a. False when the roots are not
// all found (then lsf is left alone).
bool ToLsf(const float* a, float* lsf) {
    // P(z) = A(z) + z^-11 A(1/z) without its root at z = -1, Q(z) = A(z) - z^-11 A(1/z) without
    // its root at z = 1; both are symmetric of degree 10 and evaluate as cosine series.
    float g[6], h[6];
    g[0] = h[0] = 1.0f;
    for (int k = 1; k <= 5; ++k) {
        float ak = a[k], bk = a[kOrder + 1 - k];
        g[k] = ak + bk - g[k - 1];
        h[k] = ak - bk + h[k - 1];
    }
    float cp[6], cq[6];
    cp[0] = g[5];
    cq[0] = h[5];
    for (int n = 1; n <= 5; ++n) {
        cp[n] = 2.0f * g[5 - n];
        cq[n] = 2.0f * h[5 - n];
    }
    float rp[5], rq[5];
    if (ChebRoots(cp, rp) != 5 || ChebRoots(cq, rq) != 5) return false;
    for (int i = 0; i < 5; ++i) {
        lsf[2 * i] = std::acos(rp[i]);
        lsf[2 * i + 1] = std::acos(rq[i]);
    }
    for (int i = 1; i < kOrder; ++i)
        if (lsf[i] <= lsf[i - 1]) return false;
    return true;
}

// Predictor a (a[0] = 1) of line spectral frequencies lsf.
void LsfToA(const float* lsf, float* a) {
    double p[12] = {1.0}, q[12] = {1.0};
    int deg = 0;
    for (int i = 0; i < 5; ++i) {
        double cp = -2.0 * std::cos(double(lsf[2 * i])), cq = -2.0 * std::cos(double(lsf[2 * i + 1]));
        for (int k = deg + 2; k >= 1; --k) {
            double p1 = p[k - 1], q1 = q[k - 1];
            double p2 = k >= 2 ? p[k - 2] : 0.0, q2 = k >= 2 ? q[k - 2] : 0.0;
            p[k] += cp * p1 + p2;
            q[k] += cq * q1 + q2;
        }
        deg += 2;
    }
    // Back the trivial roots in: P * (1 + 1/z), Q * (1 - 1/z); A = (P + Q) / 2.
    a[0] = 1.0f;
    for (int k = 1; k <= kOrder; ++k) a[k] = float(0.5 * ((p[k] + p[k - 1]) + (q[k] - q[k - 1])));
}

// Nearest level of an ascending table (the decoder's levels), ties to the lower one.
int NearestLevel(float x, const float* table, int size) {
    if (x <= table[0]) return 0;
    int i = 1;
    while (i < size - 1 && x > table[i]) ++i;
    return x > 0.5f * (table[i] + table[i - 1]) ? i : i - 1;
}

// The start state's all-pass filter z^-10 A(1/z) / A(z), applied to 58 samples followed by 58
// zeros, with the tail folded back onto the head (a circular convolution).
void AllPassFolded(const float* a, const float* in, int len, float* out) {
    float x[kOrder + 2 * 58] = {};  // the input after ten zeros, zeros after it
    float y[kOrder + 2 * 58] = {};
    std::memcpy(x + kOrder, in, sizeof(float) * len);
    float rev[kOrder + 1];
    for (int k = 0; k <= kOrder; ++k) rev[k] = a[kOrder - k];
    float* o = y + kOrder;
    for (int n = 0; n < 2 * len; ++n) {
        const float* xn = x + kOrder + n;
        float s = 0.0f;
        for (int k = 0; k <= kOrder; ++k) s += rev[k] * xn[-k];
        o[n] = s;
    }
    AllPole(o, 2 * len, a);
    for (int k = 0; k < len; ++k) out[k] = o[k] + o[k + len];
}

// Bits each field gives to the three protection classes, most significant bits first.
constexpr unsigned char kLsfBits[6] = {6, 7, 7, 6, 7, 7};
constexpr unsigned char kShortCbBits[3][3] = {{4, 2, 1}, {0, 0, 7}, {0, 0, 7}};
constexpr unsigned char kShortGainBits[3][3] = {{1, 1, 3}, {1, 1, 2}, {0, 0, 3}};
constexpr unsigned char kCbBits[4][3][3] = {{{6, 1, 1}, {0, 0, 7}, {0, 0, 7}},
                                            {{0, 7, 1}, {0, 0, 8}, {0, 0, 8}},
                                            {{0, 7, 1}, {0, 0, 8}, {0, 0, 8}},
                                            {{0, 7, 1}, {0, 0, 8}, {0, 0, 8}}};
constexpr unsigned char kGainBits[4][3][3] = {{{1, 2, 2}, {1, 2, 1}, {0, 0, 3}},
                                              {{0, 2, 3}, {0, 2, 2}, {0, 0, 3}},
                                              {{0, 1, 4}, {0, 1, 3}, {0, 0, 3}},
                                              {{0, 1, 4}, {0, 1, 3}, {0, 0, 3}}};

// Search ranges of the plain codebook sections per stage: the short block, then the four blocks.
constexpr int kShortRanges[3] = {58, 58, 58};
constexpr int kBlockRanges[4][3] = {{108, 44, 44}, {108, 108, 108}, {108, 108, 108}, {108, 108, 108}};

class BitWriter {
public:
    explicit BitWriter(unsigned char* out) : out_(out) {}
    void Put(unsigned value, int bits) {
        for (int b = bits - 1; b >= 0; --b) {
            if ((value >> b) & 1u) out_[pos_ >> 3] |= (unsigned char)(0x80u >> (pos_ & 7));
            ++pos_;
        }
    }

private:
    unsigned char* out_;
    int pos_ = 0;
};

// The bits of value that class cls carries, given the split {b0, b1, b2} of its width.
void PutClass(BitWriter& w, int value, const unsigned char* split, int cls) {
    int below = 0;
    for (int c = cls + 1; c < 3; ++c) below += split[c];
    w.Put(unsigned(value >> below) & ((1u << split[cls]) - 1u), split[cls]);
}

}  // namespace

void IlbcEncoder::Reset() {
    std::memset(hp_, 0, sizeof hp_);
    std::memset(anaMem_, 0, sizeof anaMem_);
    std::memcpy(lsfOld_, kLsfMean, sizeof lsfOld_);
    std::memcpy(lsfqOld_, kLsfMean, sizeof lsfqOld_);
    std::memset(lpcBuf_, 0, sizeof lpcBuf_);
}

void IlbcEncoder::HighPass(const short* pcm) {
    float x1 = hp_[0], x2 = hp_[1], y1 = hp_[2], y2 = hp_[3];
    for (int i = 0; i < kFrameSamples; ++i) {
        float x = pcm[i];
        float y = kHpZero[0] * x + kHpZero[1] * x1 + kHpZero[2] * x2 - kHpPole[1] * y1 -
                  kHpPole[2] * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        data_[i] = y;
    }
    hp_[0] = x1;
    hp_[1] = x2;
    hp_[2] = y1;
    hp_[3] = y2;
}

void IlbcEncoder::AnalyseLpc(float lsf[2][kOrder]) {
    const Windows& w = Win();
    std::memcpy(lpcBuf_ + kLookback, data_, sizeof data_);
    for (int set = 0; set < 2; ++set) {
        const float* src = set == 0 ? lpcBuf_ : lpcBuf_ + kLookback;
        const float* win = set == 0 ? w.hann : w.asym;
        float x[240], r[kOrder + 1], a[kOrder + 1], ac[kOrder + 1];
        for (int i = 0; i < 240; ++i) x[i] = src[i] * win[i];
        for (int lag = 0; lag <= kOrder; ++lag) r[lag] = Dot(x, x + lag, 240 - lag) * w.lag[lag];
        Levinson(r, a);
        Chirp(a, ac, kChirpSynth);
        // A frame whose roots cannot be placed keeps the previous set.
        if (!ToLsf(ac, lsf[set]))
            std::memcpy(lsf[set], set == 0 ? lsfOld_ : lsf[0], sizeof(float) * kOrder);
    }
    std::memmove(lpcBuf_, lpcBuf_ + kFrameSamples, sizeof(float) * kLookback);
}

void IlbcEncoder::QuantiseLsf(const float lsf[2][kOrder], float lsfq[2][kOrder]) {
    static constexpr int kDim[3] = {3, 3, 4}, kSize[3] = {64, 128, 128};
    for (int set = 0; set < 2; ++set) {
        const float* cb = kLsfCb;
        int pos = 0;
        for (int part = 0; part < 3; ++part) {
            int dim = kDim[part], best = 0;
            float bestDist = 1e37f;
            for (int j = 0; j < kSize[part]; ++j) {
                float d = 0.0f;
                for (int i = 0; i < dim; ++i) {
                    float e = lsf[set][pos + i] - cb[j * dim + i];
                    d += e * e;
                }
                if (d < bestDist) {
                    bestDist = d;
                    best = j;
                }
            }
            p_.lsf[set * 3 + part] = best;
            std::memcpy(&lsfq[set][pos], cb + best * dim, sizeof(float) * dim);
            cb += dim * kSize[part];
            pos += dim;
        }
    }
    // The decoder's stability rule: neighbours at least about 50 Hz apart, within 0.01..3.14.
    for (int pass = 0; pass < 2; ++pass) {
        for (int set = 0; set < 2; ++set) {
            float* l = lsfq[set];
            for (int k = 0; k < kOrder - 1; ++k) {
                if (l[k + 1] - l[k] < 0.039f) {
                    if (l[k + 1] < l[k]) {
                        l[k + 1] = l[k] + 0.0195f;
                        l[k] = l[k + 1] - 0.0195f;
                    } else {
                        l[k] -= 0.0195f;
                        l[k + 1] += 0.0195f;
                    }
                }
                if (l[k] < 0.01f) l[k] = 0.01f;
                if (l[k] > 3.14f) l[k] = 3.14f;
            }
        }
    }
}

void IlbcEncoder::InterpolateLpc(const float lsf[2][kOrder], const float lsfq[2][kOrder]) {
    // Block 0 lies halfway between the previous frame's second set and this frame's first; the
    // others move from the first set (block 1) to the second (blocks 4 and 5).
    static constexpr float kWeight[kNSub] = {0.5f, 1.0f, 2.0f / 3.0f, 1.0f / 3.0f, 0.0f, 0.0f};
    for (int n = 0; n < kNSub; ++n) {
        const float* q1 = n == 0 ? lsfqOld_ : lsfq[0];
        const float* q2 = n == 0 ? lsfq[0] : lsfq[1];
        const float* u1 = n == 0 ? lsfOld_ : lsf[0];
        const float* u2 = n == 0 ? lsf[0] : lsf[1];
        float c = kWeight[n], mq[kOrder], mu[kOrder], a[kOrder + 1];
        for (int i = 0; i < kOrder; ++i) {
            mq[i] = c * q1[i] + (1.0f - c) * q2[i];
            mu[i] = c * u1[i] + (1.0f - c) * u2[i];
        }
        LsfToA(mq, syntA_[n]);
        LsfToA(mu, a);
        Chirp(a, weightA_[n], kChirpWeight);
    }
    std::memcpy(lsfOld_, lsf[1], sizeof lsfOld_);
    std::memcpy(lsfqOld_, lsfq[1], sizeof lsfqOld_);
}

void IlbcEncoder::ComputeResidual() {
    float ext[kOrder + kFrameSamples];
    std::memcpy(ext, anaMem_, sizeof anaMem_);
    std::memcpy(ext + kOrder, data_, sizeof data_);
    for (int n = 0; n < kNSub; ++n) {
        const float* a = syntA_[n];
        for (int i = n * kSubLen; i < (n + 1) * kSubLen; ++i) {
            float s = 0.0f;
            for (int k = 0; k <= kOrder; ++k) s += a[k] * ext[kOrder + i - k];
            residual_[i] = s;
        }
    }
    std::memcpy(anaMem_, data_ + kFrameSamples - kOrder, sizeof anaMem_);
}

int IlbcEncoder::ChooseStartBlocks() const {
    // Energy of each pair of neighbouring blocks, with the pair's first and last five samples
    // faded in and out, favouring pairs in the middle of the frame.
    static constexpr float kPairWeight[kNSub - 1] = {0.8f, 0.9f, 1.0f, 0.9f, 0.8f};
    float front[kNSub] = {}, back[kNSub] = {};
    for (int n = 0; n < kNSub; ++n) {
        const float* r = residual_ + n * kSubLen;
        for (int l = 0; l < kSubLen; ++l) {
            float e = r[l] * r[l];
            front[n] += l < 5 ? e * float(l + 1) / 6.0f : e;
            back[n] += l >= kSubLen - 5 ? e * float(kSubLen - l) / 6.0f : e;
        }
    }
    int best = 1;
    float bestEn = (front[0] + back[1]) * kPairWeight[0];
    for (int n = 2; n < kNSub; ++n) {
        float en = (front[n - 1] + back[n]) * kPairWeight[n - 1];
        if (en > bestEn) {
            bestEn = en;
            best = n;
        }
    }
    return best;
}

void IlbcEncoder::EncodeStartState(int startPos) {
    const float* a = syntA_[p_.start - 1];
    float v[kStateLen];
    AllPassFolded(a, residual_ + startPos, kStateLen, v);

    // Peak amplitude, quantised in the log domain, normalises the state.
    float peak = 0.0f;
    for (int k = 0; k < kStateLen; ++k) peak = std::fabs(v[k]) > peak ? std::fabs(v[k]) : peak;
    if (peak < 10.0f) peak = 10.0f;
    p_.scale = NearestLevel(std::log10(peak), kStateScale, 64);
    float scale = 4.5f / std::pow(10.0f, kStateScale[p_.scale]);
    for (int k = 0; k < kStateLen; ++k) v[k] *= scale;

    // Noise-shaped scalar quantisation: each sample is quantised in the weighted domain after
    // removing the weighted contribution of the samples already quantised. The weighting filter
    // switches at the border of the two blocks.
    int border = p_.stateFirst ? kSubLen : kStateLen - kSubLen;
    const float* w1 = weightA_[p_.start - 1];
    const float* w2 = weightA_[p_.start];
    float in[kOrder + kStateLen] = {}, q[kOrder + kStateLen] = {};
    std::memcpy(in + kOrder, v, sizeof v);
    AllPole(in + kOrder, border, w1);
    AllPole(in + kOrder + border, kStateLen - border, w2);
    for (int n = 0; n < kStateLen; ++n) {
        const float* wa = n < border ? w1 : w2;
        float* qn = q + kOrder + n;
        float pred = 0.0f;
        for (int k = 1; k <= kOrder; ++k) pred -= wa[k] * qn[-k];
        int idx = NearestLevel(in[kOrder + n] - pred, kStateSq3, 8);
        p_.state[n] = idx;
        *qn = kStateSq3[idx] + pred;
    }

    // The state as the decoder rebuilds it: levels in reverse order through the same all-pass.
    float levels[kStateLen], y[kStateLen];
    float amp = std::pow(10.0f, kStateScale[p_.scale]) / 4.5f;
    for (int k = 0; k < kStateLen; ++k) levels[k] = amp * kStateSq3[p_.state[kStateLen - 1 - k]];
    AllPassFolded(a, levels, kStateLen, y);
    for (int k = 0; k < kStateLen; ++k) decoded_[startPos + k] = y[kStateLen - 1 - k];
}

void IlbcEncoder::EncodeShortBlock(int startPos) {
    float mem[kShortMemLen] = {};
    float out[kShortLen];
    if (p_.stateFirst) {
        // The short block follows the state: predicted forwards from it.
        std::memcpy(mem + kShortMemLen - kStateLen, decoded_ + startPos, sizeof(float) * kStateLen);
        codebook_.Search(residual_ + startPos + kStateLen, kShortLen, mem, kShortMemLen,
                         weightA_[p_.start], kShortRanges, p_.shortBlock);
        codebook_.Build(p_.shortBlock, mem, kShortMemLen, kShortLen, decoded_ + startPos + kStateLen);
        return;
    }
    // The short block precedes the state: predicted backwards in time.
    float target[kShortLen];
    for (int k = 0; k < kShortLen; ++k) target[k] = residual_[startPos - 1 - k];
    for (int k = 0; k < kStateLen; ++k) mem[kShortMemLen - 1 - k] = decoded_[startPos + k];
    codebook_.Search(target, kShortLen, mem, kShortMemLen, weightA_[p_.start - 1], kShortRanges,
                     p_.shortBlock);
    codebook_.Build(p_.shortBlock, mem, kShortMemLen, kShortLen, out);
    for (int k = 0; k < kShortLen; ++k) decoded_[startPos - 1 - k] = out[k];
}

void IlbcEncoder::EncodeForward(int& coded) {
    int first = p_.start + 1;  // first block after the start state's two
    if (first >= kNSub) return;
    std::memset(mem_, 0, sizeof mem_);
    std::memcpy(mem_ + kMemLen - 2 * kSubLen, decoded_ + (p_.start - 1) * kSubLen,
                sizeof(float) * 2 * kSubLen);
    for (int n = first; n < kNSub; ++n, ++coded) {
        float* out = decoded_ + n * kSubLen;
        codebook_.Search(residual_ + n * kSubLen, kSubLen, mem_, kMemLen, weightA_[n],
                         kBlockRanges[coded], p_.blocks[coded]);
        codebook_.Build(p_.blocks[coded], mem_, kMemLen, kSubLen, out);
        std::memmove(mem_, mem_ + kSubLen, sizeof(float) * (kMemLen - kSubLen));
        std::memcpy(mem_ + kMemLen - kSubLen, out, sizeof(float) * kSubLen);
    }
}

void IlbcEncoder::EncodeBackward(int& coded) {
    int count = p_.start - 1;  // blocks before the start state's two
    if (count <= 0) return;
    int origin = (p_.start - 1) * kSubLen;
    for (int i = 0; i < count * kSubLen; ++i) rev_[i] = residual_[origin - 1 - i];
    // Memory: the decoded excitation from the start state onwards, reversed in time.
    std::memset(mem_, 0, sizeof mem_);
    int avail = kFrameSamples - origin;
    if (avail > kMemLen) avail = kMemLen;
    for (int k = 0; k < avail; ++k) mem_[kMemLen - 1 - k] = decoded_[origin + k];
    for (int n = 0; n < count; ++n, ++coded) {
        float* out = revDecoded_ + n * kSubLen;
        codebook_.Search(rev_ + n * kSubLen, kSubLen, mem_, kMemLen, weightA_[p_.start - 2 - n],
                         kBlockRanges[coded], p_.blocks[coded]);
        codebook_.Build(p_.blocks[coded], mem_, kMemLen, kSubLen, out);
        std::memmove(mem_, mem_ + kSubLen, sizeof(float) * (kMemLen - kSubLen));
        std::memcpy(mem_ + kMemLen - kSubLen, out, sizeof(float) * kSubLen);
    }
    for (int i = 0; i < count * kSubLen; ++i) decoded_[origin - 1 - i] = revDecoded_[i];
}

void IlbcEncoder::Pack(unsigned char* out) const {
    // The first block's second and third stage indexes travel in 7 bits: its searches reach
    // only the first 44 lags of each section.
    int first[kStages];
    for (int s = 0; s < kStages; ++s) {
        int idx = p_.blocks[0].index[s];
        if (s > 0 && idx >= 108 && idx < 172) idx -= 64;
        else if (s > 0 && idx >= 236) idx -= 128;
        first[s] = idx;
    }
    static constexpr unsigned char kOne[3][3] = {{3, 0, 0}, {1, 0, 0}, {6, 0, 0}};
    static constexpr unsigned char kStateSplit[3] = {0, 1, 2};
    std::memset(out, 0, kFrameBytes);
    BitWriter w(out);
    for (int cls = 0; cls < 3; ++cls) {
        for (int k = 0; k < 6; ++k) {
            unsigned char split[3] = {kLsfBits[k], 0, 0};
            PutClass(w, p_.lsf[k], split, cls);
        }
        PutClass(w, p_.start, kOne[0], cls);
        PutClass(w, p_.stateFirst, kOne[1], cls);
        PutClass(w, p_.scale, kOne[2], cls);
        for (int k = 0; k < kStateLen; ++k) PutClass(w, p_.state[k], kStateSplit, cls);
        for (int s = 0; s < kStages; ++s) PutClass(w, p_.shortBlock.index[s], kShortCbBits[s], cls);
        for (int s = 0; s < kStages; ++s) PutClass(w, p_.shortBlock.gain[s], kShortGainBits[s], cls);
        for (int b = 0; b < kCoded; ++b)
            for (int s = 0; s < kStages; ++s)
                PutClass(w, b == 0 ? first[s] : p_.blocks[b].index[s], kCbBits[b][s], cls);
        for (int b = 0; b < kCoded; ++b)
            for (int s = 0; s < kStages; ++s) PutClass(w, p_.blocks[b].gain[s], kGainBits[b][s], cls);
    }
    // The last bit stays 0: a frame with it set is an empty (lost) frame to the decoder.
}

void IlbcEncoder::SilentFrame(unsigned char* out) {
    struct Frame {
        unsigned char bytes[kFrameBytes];
        Frame() {
            static const short kZeros[kFrameSamples] = {};
            IlbcEncoder enc;
            enc.Encode(kZeros, bytes);
        }
    };
    static const Frame frame;  // made once
    std::memcpy(out, frame.bytes, kFrameBytes);
}

void IlbcEncoder::Encode(const short* pcm, unsigned char* out) {
    HighPass(pcm);
    float lsf[2][kOrder], lsfq[2][kOrder];
    AnalyseLpc(lsf);
    QuantiseLsf(lsf, lsfq);
    InterpolateLpc(lsf, lsfq);
    ComputeResidual();

    p_.start = ChooseStartBlocks();
    // The 58-sample state goes where the two blocks hold more energy: their start or their end.
    int pairPos = (p_.start - 1) * kSubLen;
    float enFirst = Dot(residual_ + pairPos, residual_ + pairPos, kStateLen);
    float enLast = Dot(residual_ + pairPos + kShortLen, residual_ + pairPos + kShortLen, kStateLen);
    p_.stateFirst = enFirst > enLast ? 1 : 0;
    int startPos = p_.stateFirst ? pairPos : pairPos + kShortLen;

    EncodeStartState(startPos);
    EncodeShortBlock(startPos);
    int coded = 0;
    EncodeForward(coded);
    EncodeBackward(coded);
    Pack(out);
}
