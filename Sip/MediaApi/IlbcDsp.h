// Small filters and sums shared by the iLBC encoder's parts.
#pragma once
#include <cstring>

namespace ilbc {

// Four floats in one register (GCC and Clang vector extension); loads need no alignment.
typedef float Float4 __attribute__((vector_size(16)));

inline Float4 Load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Sum of a[i]*b[i], four lanes at a time in two independent sums.
inline float Dot(const float* a, const float* b, int n) {
    Float4 s0 = {0, 0, 0, 0}, s1 = {0, 0, 0, 0};
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        s0 += Load4(a + i) * Load4(b + i);
        s1 += Load4(a + i + 4) * Load4(b + i + 4);
    }
    if (i + 4 <= n) {
        s0 += Load4(a + i) * Load4(b + i);
        i += 4;
    }
    Float4 s = s0 + s1;
    float r = (s[0] + s[1]) + (s[2] + s[3]);
    for (; i < n; ++i) r += a[i] * b[i];
    return r;
}

// In place through 1/A(z) of order 10 (a[0] == 1); x[-10..-1] hold the filter's past outputs.
// The older taps are summed in pairs so that only the newest one waits for the previous output.
inline void AllPole(float* x, int n, const float* a) {
    for (int i = 0; i < n; ++i) {
        float* o = x + i;
        float older = ((a[10] * o[-10] + a[9] * o[-9]) + (a[8] * o[-8] + a[7] * o[-7])) +
                      ((a[6] * o[-6] + a[5] * o[-5]) + (a[4] * o[-4] + a[3] * o[-3])) + a[2] * o[-2];
        *o = (*o - older) - a[1] * o[-1];
    }
}

}  // namespace ilbc
