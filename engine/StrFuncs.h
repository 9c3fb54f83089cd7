// Byte-string algorithms behind the script's string and number functions, plus the blank
// trimmers the shell and the services share. Everything works on bytes: a position or a cut may
// fall inside a double-byte character, and no function here reads or writes outside its input.
#pragma once
#include "TextLimit.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Removes every space and tab anywhere in the NUL-terminated text, in place.
// text without its blanks (spaces and tabs).
std::string WithoutBlanks(std::string_view text);
void StripBlanks(char* text);
void StripBlanks(std::string& text);

// Trims the first n bytes of buf in place: leading spaces and tabs, trailing spaces, tabs and
// NUL bytes. The kept bytes move to the start and a NUL follows them (written only when the
// text got shorter, so a buffer of exactly n bytes is never overrun). Returns the new length
// plus 1; with n <= 0 returns n + 1 and changes nothing.
int TrimBuffer(char* buf, int n);
// TrimBuffer over the NUL-terminated text's length.
int TrimString(char* text);
// The same on a std::string (trailing NUL bytes inside it are trimmed too).
void TrimString(std::string& text);

namespace flowfn {

// Bytes of a NUL-terminated view: everything before the first NUL.
std::string_view CText(std::string_view bytes);

// Narrows a 64-bit integer to the script's 32-bit integer by keeping the low 32 bits.
int32_t Wrap32(int64_t v);

// "Int(" of a string: "0x"/"0X" prefix read as hexadecimal (blanks, sign, digits up to the
// first other character, low 32 bits kept); nullopt when the text has no such prefix, so the
// caller applies the ordinary decimal conversion.
std::optional<int32_t> ParseHexPrefixed(std::string_view text);
// "Float(" of a string: the first 80 bytes, ',' removed, longest decimal floating prefix.
double ParseFloatText(std::string_view text);

// "Str(" of a number: "%*.*f" (width != 0) or "%.*f". Negative decimals mean 6, a negative
// width left-aligns. nullopt when the text would pass kMaxTextBytes.
std::optional<std::string> FormatNumber(double x, int32_t width, int32_t decimals);
// "Hex(": "%0*x" (width != 0) or "%x" of the 32-bit pattern of v. nullopt when too wide.
std::optional<std::string> FormatHex(int32_t v, int32_t width);

// "Substr(": bytes [start, start + len) cut to the text; empty when start < 0 or nothing left.
std::string Substr(std::string_view s, int64_t start, int64_t len);

// "Strcmp(": with len <= 0 the texts are compared up to their NULs; with len > 0 exactly len
// bytes (a position at the end reads as the terminating 0), -2 unless both are strings holding
// at least len - 1 bytes. Result 0 or the difference of the first unequal bytes (unsigned),
// letters folded to upper case when nocase.
int Strcmp(std::string_view a, bool aIsString, std::string_view b, bool bIsString, int64_t len,
           bool nocase);

// "Strstr(": 1-based position of find in s (texts up to their NULs), 0 when absent, 1 for an
// empty find.
int64_t Strstr(std::string_view s, std::string_view find);
// "StrstrEx(": nullopt when start < 0 or start > s.size() (s is the string's bytes); else the
// 1-based position from the start of s of find in the text from byte start on, 0 when absent.
std::optional<int64_t> StrstrEx(std::string_view s, int64_t start, std::string_view find);

// "Upper(", "Lower(": ASCII letters before the first NUL change case in place.
void UpperAscii(std::string& s);
void LowerAscii(std::string& s);

// "Asc(": the byte at pos as 0..255 (pos == size gives the terminating 0), -1 outside.
int Asc(std::string_view s, int64_t pos);
// "Chr(": one byte from the low 8 bits; 0 gives the empty text.
std::string Chr(int32_t code);

// "Replstr(": overwrites len bytes of s at pos with the first len bytes of with. Returns 0, or
// -2 when len <= 0, pos < 0, pos + len > s.size() or len > with.size() (s unchanged).
int Replstr(std::string& s, int64_t pos, int64_t len, std::string_view with);

// "Repeatstr(": unit repeated count times. nullopt when count <= 0 or the text would pass
// kMaxTextBytes.
std::optional<std::string> Repeat(std::string_view unit, int64_t count);

// "AnlyStr(": pieces of s (up to its NUL) cut at sep (up to its NUL): a separator of two or
// more bytes cuts at each non-overlapping occurrence, one byte other than a blank at each
// occurrence, a single blank at every run of blanks and tabs; an empty separator gives the
// whole text. Always at least one piece.
std::vector<std::string> SplitText(std::string_view s, std::string_view sep);

// "IntToNetstr(": v big-endian in size bytes (2 or 4); nullopt for another size.
std::optional<std::string> IntToNetstr(int32_t v, int64_t size);
// "NetstrToInt(": reads size bytes at pos of the string's bytes plus its terminating 0.
// -2 for a size other than 2 or 4, -3 when pos < 0 or pos + size > bytes.size() + 1; else 0
// and value set (2 bytes sign-extended).
int NetstrToInt(std::string_view bytes, int64_t pos, int64_t size, int32_t& value);

}  // namespace flowfn
