// Decimal number scanning for script values: our own prefix scanner, independent of the locale,
// refusing hexadecimal, "inf" and "nan" forms.
#pragma once
#include <cstddef>
#include <cstdint>

// Leading white space, an optional sign, then digits up to the first other byte; 0 without
// digits; saturates at the int32 range.
int32_t ScanDecimalInt(const char* text, size_t len);
// Leading white space, then the longest prefix of the form [sign] digits [. digits]
// [e|E [sign] digits] with at least one digit before the exponent; 0 when there is none.
double ScanDecimalDouble(const char* text, size_t len);
// A decimal digit.
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Truncation toward zero, saturated at the int32 range; NaN gives 0.
int32_t DoubleToInt(double v);
