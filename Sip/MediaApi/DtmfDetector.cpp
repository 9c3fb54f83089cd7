#include "DtmfDetector.h"

#include <cstdlib>

namespace media {
namespace {

// Q15 of cos(2*pi*f/8000) for 697, 770, 852, 941, 1209, 1336, 1477, 1633 Hz.
constexpr int kCoef[8] = {27980, 26956, 25701, 24219, 19073, 16325, 13085, 9315};

// Digit index by row and column.
constexpr int kIndex[4][4] = {
    {1, 2, 3, 10},
    {4, 5, 6, 11},
    {7, 8, 9, 12},
    {14, 0, 15, 13},
};

constexpr char kChars[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                             '8', '9', 'A', 'B', 'C', 'D', '*', '#'};

// Largest of four energies (earlier index on equal values) and the largest of the other three.
void Peaks(const int16_t* e, int* maxOut, int* idxOut, int* nextOut) {
    int idx = 0;
    for (int i = 1; i < 4; ++i) {
        if (e[i] > e[idx]) idx = i;
    }
    int next = -32768;
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        if (i == idx) continue;
        if (!any || e[i] > next) next = e[i];
        any = true;
    }
    *maxOut = e[idx];
    *idxOut = idx;
    *nextOut = next;
}

// 15-bit fraction num/den (num < den) by restoring division.
int16_t FractionQ15(int num, int den) {
    int rem = num;
    int q = 0;
    for (int bit = 0; bit < 15; ++bit) {
        rem <<= 1;
        q <<= 1;
        if (rem >= den) {
            rem -= den;
            q |= 1;
        }
    }
    return int16_t(q);
}

}  // namespace

char TagDtmfDetector::IndexToChar(int index) {
    return (index >= 0 && index < 16) ? kChars[index] : '\0';
}

bool TagDtmfDetector::Detect(const int16_t* samples, int* digit) {
    int16_t x[kBlock];
    const int n = blockSize_ < kBlock ? blockSize_ : kBlock;

    // 1. Level: a loud block is scaled down to a mean absolute value of about 96.
    int sum = 0;
    for (int i = 0; i < n; ++i) sum += std::abs(int(samples[i]));
    if (sum > 15360) {
        const int d = sum / 256;
        const int gain = (d == 60) ? 0x7FFF : FractionQ15(60, d);
        for (int i = 0; i < n; ++i) x[i] = int16_t((int(samples[i]) * gain) >> 15);
    } else {
        for (int i = 0; i < n; ++i) x[i] = samples[i];
    }

    // 2. Resonators.
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 8; ++k) {
            const int older = state_[k][0];
            const int latest = state_[k][1];
            const int v = ((int(x[i]) - older) & ~1) + 2 * ((kCoef[k] * latest) >> 15);
            state_[k][0] = int16_t(latest);
            state_[k][1] = int16_t(v);
        }
    }

    // 3. Energies; the states start again at 0 for the next block.
    for (int k = 0; k < 8; ++k) {
        const int o = state_[k][0];
        const int l = state_[k][1];
        const int half = (((o * o) >> 15) + ((l * l) >> 15)) >> 1;
        const int cross = (((o * l) >> 15) * kCoef[k]) >> 15;
        const int e = 2 * (half - cross);
        energy_[k] = int16_t(e);
        state_[k][0] = state_[k][1] = 0;
    }

    // 4. Peaks among rows and among columns.
    int rMax, r, rNext, cMax, c, cNext;
    Peaks(energy_, &rMax, &r, &rNext);
    Peaks(energy_ + 4, &cMax, &c, &cNext);

    // 5. Decision.
    const int t = rMax + cMax;
    if (t <= 600) {
        ready_ = 1;
        return false;
    }
    if (t <= 2000 || !ready_) return false;
    const int weak = rMax < cMax ? rMax : cMax;
    const int strong = rMax < cMax ? cMax : rMax;
    if (weak > ((strong * 2621) >> 15) && (rMax >> 1) >= rNext && (cMax >> 1) >= cNext) {
        const int index = kIndex[r][c];
        if (index == lastDigit_) {
            *digit = index;
            lastDigit_ = kNone;
            ready_ = 0;
            return true;
        }
        lastDigit_ = int16_t(index);
    }
    return false;
}

}  // namespace media
