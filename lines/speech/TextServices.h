// Two small text services of the voice commands: the Big5 test and conversion (traditional
// Chinese texts are spoken and drawn as simplified GBK), and the English reading of numbers as
// voice-file names.
#pragma once
#include <map>
#include <string>
#include <vector>

// True when a byte 0x40..0x7E follows a lead byte of a run of double-byte bytes (0x81..0xFE):
// Big5 (or a GBK character outside GB2312).
bool IsBig5Text(const std::string& text);
// Big5 (code page 950) to GBK with traditional characters mapped to simplified ones; a
// character without a counterpart becomes '?'.
std::string Big5ToGbkSimplified(const std::string& text);

class TagEnNumber {
public:
    TagEnNumber();
    // The voice-file names reading n (billion, million, thousand, hundred, and, digits and
    // tens); empty for n <= 0. Returns the count.
    int ReadNumber(long long n, std::vector<std::string>& out) const;
    // The name of each decimal digit of the text in order.
    int ReadDigits(const std::string& text, std::vector<std::string>& out) const;

private:
    void Append(long long n, std::vector<std::string>& out) const;
    std::map<int, std::string> names_;
};
