/*
 * Small text helpers for the database code, working byte by byte and keeping no state.
 */
#include "DbDataSet.h"

#include <algorithm>
#include <cctype>

// The room includes a terminator, so room 5 keeps at most "abcd" of "abcdef"; a zero byte before
// that ends the text sooner.
void DbCopyCut(std::string& out, std::string_view text, size_t room) {
    size_t n = std::min(text.size(), room > 0 ? room - 1 : 0);
    size_t z = text.substr(0, n).find('\0');
    if (z != std::string_view::npos) n = z;
    out.assign(text.data(), n);
}

bool DbSameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string DbHeadUpper(std::string_view text, size_t n) {
    std::string s(text.substr(0, n));
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
