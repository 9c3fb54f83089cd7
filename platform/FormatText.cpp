/*
 * Formats into a stack buffer first, and again into a string of the measured length when the text
 * does not fit.
 */
#include "FormatText.h"

#include <cstdio>

namespace plat {

std::string FormatV(const char* format, va_list ap) {
    // The first pass uses up the copy, leaving ap intact for the second.
    va_list copy;
    va_copy(copy, ap);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, size_t(n));
    std::string text(size_t(n), '\0');
    std::vsnprintf(text.data(), size_t(n) + 1, format, ap);
    return text;
}

}  // namespace plat
