// Small filters and sums shared by the iLBC encoder's parts.
#pragma once

namespace ilbc {

// Sum of a[i]*b[i]; four partial sums keep the additions independent.
inline float Dot(const float* a, const float* b, int n) {
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i) s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

// In place through 1/A(z) of order 10 (a[0] == 1); x[-10..-1] hold the filter's past outputs.
inline void AllPole(float* x, int n, const float* a) {
    for (int i = 0; i < n; ++i) {
        float s = x[i];
        for (int k = 1; k <= 10; ++k) s -= a[k] * x[i - k];
        x[i] = s;
    }
}

}  // namespace ilbc
