// English number words as voice-file stems: "0".."20", the tens "30".."90", and "hundred",
// "thousand", "million", "billion", "and".
#pragma once
#include <string>
#include <vector>

// The words of n (empty for 0 and below: the caller reads zero); returns their count.
int EnReadNumber(long long n, std::vector<std::string>& out);
// One word per decimal digit of the text, other characters skipped; returns the count.
int EnReadDigits(const std::string& text, std::vector<std::string>& out);
