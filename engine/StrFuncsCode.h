// Text codings of the script's "StrToUnicode(" and "UnicodeToStr(": percent-encoding, Base64
// and the code pages (system texts are GBK; UTF-8, UTF-7 and UTF-16LE on the other side).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace flowfn {

// Bytes 0x21 to 0x7E stay, except '%' and '+'; every other byte becomes "%XX".
std::string PercentEncode(std::string_view text);
// "%XX" with two hexadecimal digits becomes that byte; any other byte, and a '%' that is not
// followed by two hexadecimal digits, is copied.
std::string PercentDecode(std::string_view text);

// UTF-16LE bytes to UTF-8; an odd last byte is ignored, a lone surrogate becomes U+FFFD.
std::string Utf16leToUtf8(std::string_view bytes);

// What a coding command stores and returns.
struct CodeResult {
    int32_t result = 0;
    std::optional<std::string> out;  // nullopt leaves the output variable unchanged
    bool asText = false;             // store as a NUL-terminated text (up to its first NUL)
};

// "StrToUnicode(" after its checks: text is the source as text, bytes its string bytes (NULs
// included; Base64 reads them). Modes: 3 percent, 4 Base64, 1 UTF-8, 2 UTF-7, others UTF-16LE.
CodeResult EncodeText(int32_t mode, std::string_view text, std::string_view bytes);
// "UnicodeToStr(": modes 3 percent, 4 Base64, 1 UTF-8, 2 UTF-7, others UTF-16LE, each to GBK.
// For modes other than 3 and 4 the command's result is the output's length after the store;
// result holds that length for a store that is not refused.
CodeResult DecodeText(int32_t mode, std::string_view text, std::string_view bytes);

}  // namespace flowfn
