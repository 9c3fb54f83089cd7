#include "ToneUtil.h"

#include <cmath>

std::vector<short> Tone(int n, double freq, double amp) {
    std::vector<short> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[size_t(i)] = short(amp * std::sin(2 * M_PI * freq * i / 8000.0));
    return v;
}

double ToneShare(const short* s, int n, double freq) {
    const double w = 2 * M_PI * freq / 8000.0;
    double re = 0, im = 0, total = 0;
    for (int i = 0; i < n; ++i) {
        re += s[i] * std::cos(w * i);
        im -= s[i] * std::sin(w * i);
        total += double(s[i]) * s[i];
    }
    if (total <= 0) return 0;
    // A pure tone of n samples has |X|^2 = (n/2)^2 A^2 / ... ; energy sum = n A^2 / 2.
    return (re * re + im * im) * 2.0 / n / total;
}
