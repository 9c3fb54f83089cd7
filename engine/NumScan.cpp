/*
 * Turns the number at the start of a byte range into an integer or a double. No terminating zero
 * is needed, since each read is checked against len. Bytes after the number are ignored, and text
 * without a number gives 0 rather than an error.
 */
#include "NumScan.h"

#include <charconv>
#include <climits>
#include <cmath>

namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

int32_t ScanDecimalInt(const char* text, size_t len) {
    size_t i = 0;
    while (i < len && IsSpace(text[i])) ++i;
    bool neg = false;
    if (i < len && (text[i] == '+' || text[i] == '-')) { neg = text[i] == '-'; ++i; }
    int64_t v = 0;
    bool sat = false;
    for (; i < len && IsDigit(text[i]); ++i) {
        // Past 2147483648 the value stops growing while the digits are still consumed, so v cannot
        // overflow 64 bits. The bound is one above INT_MAX because -2147483648 is itself valid.
        if (!sat) {
            v = v * 10 + (text[i] - '0');
            if (v > (int64_t)INT_MAX + 1) sat = true;
        }
    }
    if (neg) v = -v;
    if (sat || v > INT_MAX) return neg ? INT_MIN : (v > INT_MAX ? INT_MAX : (int32_t)v);
    if (v < INT_MIN) return INT_MIN;
    return (int32_t)v;
}

double ScanDecimalDouble(const char* text, size_t len) {
    size_t i = 0;
    while (i < len && IsSpace(text[i])) ++i;
    size_t start = i;
    if (i < len && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < len && IsDigit(text[i])) { ++i; ++digits; }
    if (i < len && text[i] == '.') {
        ++i;
        while (i < len && IsDigit(text[i])) { ++i; ++digits; }
    }
    if (digits == 0) return 0.0;
    size_t end = i;
    if (i < len && (text[i] == 'e' || text[i] == 'E')) {
        // A second index tries the exponent, so one without digits is left out: "2e+" ends after
        // the 2 and gives 2.
        size_t j = i + 1;
        if (j < len && (text[j] == '+' || text[j] == '-')) ++j;
        size_t expDigits = 0;
        while (j < len && IsDigit(text[j])) { ++j; ++expDigits; }
        if (expDigits) end = j;
    }
    const char* first = text + start;
    bool neg = false;
    // from_chars takes no leading plus, so the sign is stripped here and applied to the result.
    if (*first == '+' || *first == '-') { neg = *first == '-'; ++first; }
    double v = 0.0;
    auto res = std::from_chars(first, text + end, v, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Too large: infinity; too small: zero. Tell them apart by the exponent's sign.
        bool negExp = false;
        for (const char* p = first; p < text + end; ++p)
            if ((*p == 'e' || *p == 'E') && p + 1 < text + end && p[1] == '-') negExp = true;
        v = negExp ? 0.0 : HUGE_VAL;
    }
    return neg ? -v : v;
}

int32_t DoubleToInt(double v) {
    if (std::isnan(v)) return 0;
    // The limits are tested first because converting an out-of-range double to int32_t is
    // undefined.
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    return (int32_t)v;
}
