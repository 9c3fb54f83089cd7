/*
 * Implements text helpers: trimming, number parsing and formatting, searching, comparing,
 * splitting and conversion to and from big-endian bytes. They keep no shared state. Some treat a
 * text as ending at its first zero byte, which CText cuts off, while others work on the full byte
 * length, so the two kinds are not interchangeable for binary data. Depending on the function, bad
 * arguments give an empty optional, a negative code or an empty text. Padded or repeated text over
 * kMaxTextBytes is refused.
 */
#include "StrFuncs.h"
#include "NumScan.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

std::string WithoutBlanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (!IsBlank(c)) out.push_back(c);
    return out;
}

void StripBlanks(char* text) {
    if (!text) return;
    const std::string out = WithoutBlanks(text);
    std::memcpy(text, out.c_str(), out.size() + 1);
}

void StripBlanks(std::string& text) { text = WithoutBlanks(text.c_str()); }

// Returns the kept length plus one for a terminating zero. For "  ab " and n = 5, first is 2 and
// last 3, so ab moves to the front, buf[2] becomes 0 and the result is 3.
int TrimBuffer(char* buf, int n) {
    if (n <= 0 || !buf) return n + 1;
    if (buf[0] == 0) return 1;
    int first = 0;
    while (first < n && IsBlank(buf[first])) ++first;
    int last = n - 1;  // last kept byte
    while (last >= first && (IsBlank(buf[last]) || buf[last] == 0)) --last;
    int len = last >= first ? last - first + 1 : 0;
    if (first > 0 && len > 0) std::memmove(buf, buf + first, static_cast<size_t>(len));
    // With nothing trimmed no zero is written, since buf[n] may lie outside the buffer.
    if (len < n) buf[len] = 0;
    return len + 1;
}

int TrimString(char* text) {
    if (!text) return 1;
    return TrimBuffer(text, static_cast<int>(std::strlen(text)));
}

void TrimString(std::string& text) {
    size_t first = 0;
    while (first < text.size() && IsBlank(text[first])) ++first;
    size_t end = text.size();
    while (end > first && (IsBlank(text[end - 1]) || text[end - 1] == 0)) --end;
    text = text.substr(first, end - first);
}

namespace flowfn {

std::string_view CText(std::string_view bytes) {
    size_t nul = bytes.find('\0');
    return nul == std::string_view::npos ? bytes : bytes.substr(0, nul);
}

int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Accepts blanks and a sign after the prefix and stops at the first non-hex byte: 0x-1f gives -31,
// and 0x alone gives 0.
std::optional<int32_t> ParseHexPrefixed(std::string_view text) {
    if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
    size_t i = 2;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    uint32_t v = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        unsigned d;
        if (IsDigit(c)) d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        // Unsigned arithmetic wraps, so only the low 32 bits survive: 0xFFFFFFFF returns -1.
        v = v * 16 + d;
    }
    if (neg) v = 0u - v;
    return static_cast<int32_t>(v);
}

// Reads a leading number from at most 80 bytes, with commas dropped: 1,234.5abc gives 1234.5. The
// number's extent is found by hand first, so that from_chars sees neither leading blanks nor a
// plus sign, which it rejects.
double ParseFloatText(std::string_view text) {
    text = text.substr(0, 80);
    std::string s;
    for (char c : CText(text))
        if (c != ',') s.push_back(c);
    size_t i = 0;
    while (i < s.size() && IsSpace(s[i])) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    size_t begin = i, digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return 0.0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && IsDigit(s[j])) {
            while (j < s.size() && IsDigit(s[j])) ++j;
            i = j;
        }
    }
    double v = 0.0;
    auto r = std::from_chars(s.data() + begin, s.data() + i, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large gives infinity, too small 0, as the C library's conversion does; with at
        // most 80 bytes only a negative exponent can make a value too small.
        size_t e = s.find_first_of("eE", begin);
        // The test e < i ignores an e beyond the number; 1e-400 gives 0, 1e400 infinity.
        bool tiny = e < i && s[e + 1] == '-';
        v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return neg ? -v : v;
}

namespace {
// Pads text with fill to at least |width| characters; a negative width left-aligns with blanks.
std::optional<std::string> Pad(std::string text, int64_t width, char fill) {
    int64_t w = width < 0 ? -width : width;
    if (w > kMaxTextBytes) return std::nullopt;
    if (static_cast<int64_t>(text.size()) >= w) return text;
    size_t extra = static_cast<size_t>(w) - text.size();
    if (width < 0) return text + std::string(extra, ' ');
    return std::string(extra, fill) + text;
}
}  // namespace

std::optional<std::string> FormatNumber(double x, int32_t width, int32_t decimals) {
    int64_t prec = decimals < 0 ? 6 : decimals;
    if (prec > kMaxTextBytes) return std::nullopt;
    // The largest double has 309 digits before the point, so 330 extra bytes also cover sign and
    // point.
    std::string buf(static_cast<size_t>(prec) + 330, '\0');
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed,
                           static_cast<int>(prec));
    if (r.ec != std::errc()) return std::nullopt;
    buf.resize(static_cast<size_t>(r.ptr - buf.data()));
    if (buf.size() > static_cast<size_t>(kMaxTextBytes)) return std::nullopt;
    return Pad(std::move(buf), width, ' ');
}

std::optional<std::string> FormatHex(int32_t v, int32_t width) {
    char digits[16];
    // The unsigned cast prints -1 as ffffffff; 255 with width 4 becomes 00ff, with width -4 ff and
    // two blanks.
    std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(v));
    return Pad(digits, width, '0');
}

std::string Substr(std::string_view s, int64_t start, int64_t len) {
    int64_t size = static_cast<int64_t>(s.size());
    if (start < 0 || start >= size) return {};
    int64_t n = len;
    // Compares with size - start, as start + len could overflow for a huge len.
    if (n > size - start) n = size - start;
    if (n <= 0) return {};
    return std::string(s.substr(static_cast<size_t>(start), static_cast<size_t>(n)));
}

// With len <= 0 compares up to the first zero byte; otherwise compares up to len bytes, zeros
// included, and demands that both arguments be strings. Unequal bytes return their difference
// after folding.
int Strcmp(std::string_view a, bool aIsString, std::string_view b, bool bIsString, int64_t len,
           bool nocase) {
    auto fold = [nocase](unsigned char c) -> int {
        return nocase && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
    };
    if (len <= 0) {
        a = CText(a);
        b = CText(b);
        for (size_t i = 0;; ++i) {
            // Past the end reads as 0, so ab against abc gives 0 - 99 = -99.
            int ca = i < a.size() ? fold(static_cast<unsigned char>(a[i])) : 0;
            int cb = i < b.size() ? fold(static_cast<unsigned char>(b[i])) : 0;
            if (ca != cb) return ca - cb;
            if (ca == 0) return 0;
        }
    }
    if (!aIsString || !bIsString) return -2;
    // The terminating zero may be compared too: ab allows len 3 but not 4.
    if (static_cast<int64_t>(a.size()) + 1 < len || static_cast<int64_t>(b.size()) + 1 < len) return -2;
    for (int64_t i = 0; i < len; ++i) {
        size_t k = static_cast<size_t>(i);
        int ca = k < a.size() ? fold(static_cast<unsigned char>(a[k])) : 0;
        int cb = k < b.size() ? fold(static_cast<unsigned char>(b[k])) : 0;
        if (ca != cb) return ca - cb;
    }
    return 0;
}

int64_t Strstr(std::string_view s, std::string_view find) {
    size_t at = CText(s).find(CText(find));
    return at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1;
}

std::optional<int64_t> StrstrEx(std::string_view s, int64_t start, std::string_view find) {
    if (start < 0 || start > static_cast<int64_t>(s.size())) return std::nullopt;
    std::string_view rest = CText(s.substr(static_cast<size_t>(start)));
    size_t at = rest.find(CText(find));
    // The position counts from 1 within the whole of s: a in abcabc from start 1 is found at 2 in
    // the rest, giving 1 + 2 + 1 = 4.
    return at == std::string_view::npos ? 0 : start + static_cast<int64_t>(at) + 1;
}

void UpperAscii(std::string& s) {
    for (char& c : s) {
        if (c == 0) break;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
}

void LowerAscii(std::string& s) {
    for (char& c : s) {
        if (c == 0) break;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

int Asc(std::string_view s, int64_t pos) {
    if (pos < 0 || pos > static_cast<int64_t>(s.size())) return -1;
    if (pos == static_cast<int64_t>(s.size())) return 0;
    return static_cast<unsigned char>(s[static_cast<size_t>(pos)]);
}

std::string Chr(int32_t code) {
    char c = static_cast<char>(code & 0xFF);
    return c ? std::string(1, c) : std::string();
}

// Overwrites without changing the length: pos 2, len 2 and XYZ turn abcdef into abXYef. The new
// text must supply at least len bytes.
int Replstr(std::string& s, int64_t pos, int64_t len, std::string_view with) {
    if (len <= 0 || pos < 0 || pos + len > static_cast<int64_t>(s.size()) ||
        len > static_cast<int64_t>(with.size()))
        return -2;
    s.replace(static_cast<size_t>(pos), static_cast<size_t>(len), with.substr(0, static_cast<size_t>(len)));
    return 0;
}

std::optional<std::string> Repeat(std::string_view unit, int64_t count) {
    if (count <= 0) return std::nullopt;
    // Dividing the limit avoids overflow in count times size.
    if (!unit.empty() && count > kMaxTextBytes / static_cast<int64_t>(unit.size())) return std::nullopt;
    std::string out;
    out.reserve(unit.size() * static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) out.append(unit);
    return out;
}

std::vector<std::string> SplitText(std::string_view s, std::string_view sep) {
    s = CText(s);
    sep = CText(sep);
    std::vector<std::string> pieces;
    if (sep.empty()) {
        pieces.emplace_back(s);
        return pieces;
    }
    size_t p = 0;
    // A single blank as separator matches runs of blanks and tabs: a text of blank, a, blank gives
    // three pieces, empty, a and empty. Other separators match one by one, so a,,b split at the
    // comma keeps its empty middle piece.
    if (sep == " ") {
        size_t i = 0;
        while (i < s.size()) {
            if (IsBlank(s[i])) {
                pieces.emplace_back(s.substr(p, i - p));
                while (i < s.size() && IsBlank(s[i])) ++i;
                p = i;
            } else {
                ++i;
            }
        }
    } else {
        for (size_t at; (at = s.find(sep, p)) != std::string_view::npos; p = at + sep.size())
            pieces.emplace_back(s.substr(p, at - p));
    }
    pieces.emplace_back(s.substr(p));
    return pieces;
}

std::optional<std::string> IntToNetstr(int32_t v, int64_t size) {
    uint32_t u = static_cast<uint32_t>(v);
    // High byte first: 258 gives bytes 1 and 2. Braces list the bytes; parentheses would mean a
    // count and a fill byte.
    if (size == 2) return std::string{static_cast<char>(u >> 8), static_cast<char>(u)};
    if (size == 4)
        return std::string{static_cast<char>(u >> 24), static_cast<char>(u >> 16),
                           static_cast<char>(u >> 8), static_cast<char>(u)};
    return std::nullopt;
}

int NetstrToInt(std::string_view bytes, int64_t pos, int64_t size, int32_t& value) {
    if (size != 2 && size != 4) return -2;
    // One byte past the end is allowed and reads as zero: from pos 1 of a two-byte text ending in
    // 0x01, size 2 gives 0x0100, 256.
    if (pos < 0 || pos + size > static_cast<int64_t>(bytes.size()) + 1) return -3;
    uint32_t u = 0;
    for (int64_t i = 0; i < size; ++i) {
        size_t k = static_cast<size_t>(pos + i);
        u = (u << 8) | (k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u);
    }
    // The int16_t step extends the sign: bytes FF FE give -2.
    value = size == 2 ? static_cast<int16_t>(u) : static_cast<int32_t>(u);
    return 0;
}

}  // namespace flowfn
