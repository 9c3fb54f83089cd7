#include "StrFuncsCode.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Base64.h"
#include "TextConv.h"

namespace flowfn {

namespace {
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Valid UTF-8 to GBK; a character GBK lacks becomes one '?', as the system's conversion does.
std::string Utf8ToGbkLenient(const std::string& utf8) {
    std::string out;
    if (plat::ConvertText(utf8, "UTF-8", "GBK", out)) return out;
    out.clear();
    std::string one;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        n = std::min(n, utf8.size() - i);
        if (plat::ConvertText(std::string_view(utf8).substr(i, n), "UTF-8", "GBK", one)) out += one;
        else out.push_back('?');
        i += n;
    }
    return out;
}

// GBK text to UTF-16LE and from there to `to`, failing when the result would not fit the
// 4 bytes per UTF-16 unit (terminator included) the conversion has room for.
std::optional<std::string> FromGbk(std::string_view text, const char* to) {
    std::string u16;
    if (!plat::ConvertText(text, "GBK", "UTF-16LE", u16)) return std::nullopt;
    std::string out;
    if (!plat::ConvertText(u16, "UTF-16LE", to, out)) return std::nullopt;
    if (out.size() + 1 > (u16.size() / 2 + 1) * 4) return std::nullopt;
    return out;
}
}  // namespace

std::string PercentEncode(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x21 && c <= 0x7E && c != '%' && c != '+') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string Utf16leToUtf8(std::string_view bytes) {
    std::string out;
    size_t units = bytes.size() / 2;
    auto unit = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
               static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8;
    };
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u < 0xE000) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

CodeResult EncodeText(int32_t mode, std::string_view text, std::string_view bytes) {
    CodeResult r;
    switch (mode) {
    case 3:
        r.out = PercentEncode(text);
        r.result = static_cast<int32_t>(r.out->size());
        return r;
    case 4: {
        if (bytes.size() > static_cast<size_t>(INT32_MAX / 4 * 3 - 3)) return r;
        std::vector<char> buf((bytes.size() + 2) / 3 * 4 + 1);
        int n = Base64Encode(buf.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<int>(bytes.size()));
        if (n > 0) {
            r.out = std::string(buf.data(), static_cast<size_t>(n));
            r.result = n;
        }
        return r;
    }
    case 1:
    case 2:
        r.out = FromGbk(text, mode == 1 ? "UTF-8" : "UTF-7");
        if (r.out) r.result = static_cast<int32_t>(r.out->size() + 1);
        return r;
    default: {
        std::string u16;
        if (!plat::ConvertText(text, "GBK", "UTF-16LE", u16)) return r;
        r.result = static_cast<int32_t>(u16.size());
        r.out = std::move(u16);
        return r;
    }
    }
}

CodeResult DecodeText(int32_t mode, std::string_view text, std::string_view bytes) {
    CodeResult r;
    if (mode == 3) {
        std::string dec = PercentDecode(text);
        r.result = static_cast<int32_t>(dec.size());
        r.out = std::move(dec);
        r.asText = true;
        return r;
    }
    if (mode == 4) {
        if (bytes.size() % 4 != 0 || bytes.size() > static_cast<size_t>(INT32_MAX)) {
            r.result = -1;
            return r;
        }
        std::vector<unsigned char> buf(bytes.size() / 4 * 3 + 1);
        int n = Base64Decode(buf.data(), bytes.data(), static_cast<int>(bytes.size()));
        r.result = n;
        if (n > 0) r.out = std::string(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
        return r;
    }
    std::string utf8;
    bool ok = false;
    if (mode == 1 || mode == 2) {
        ok = plat::ConvertText(bytes, mode == 1 ? "UTF-8" : "UTF-7", "UTF-8", utf8) && !utf8.empty() &&
             utf8[0] != 0;
    }
    if (!ok) utf8 = Utf16leToUtf8(bytes);
    std::string gbk = Utf8ToGbkLenient(utf8);
    r.out = std::move(gbk);
    r.asText = true;
    r.result = static_cast<int32_t>(r.out->find('\0') == std::string::npos ? r.out->size() : r.out->find('\0'));
    return r;
}

}  // namespace flowfn
