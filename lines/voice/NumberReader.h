// Number reading: the list of voice names ("5", "shi", "wan", "yuan", "nian", ...) that read a
// value aloud, in Chinese or, for numbers and amounts, in English. A name is voiced by the file
// <voice folder><name><extension>.
#pragma once
#include <string>
#include <vector>

enum NumberMode : int { kReadNumber = 0, kReadAmount = 1, kReadDigits = 2, kReadDate = 3, kReadClock = 4,
                        kReadDuration = 5 };

constexpr size_t kMaxNumberText = 311;  // the longest value text read
constexpr size_t kMaxIntegerPlaces = 12;

// Results of NumberVoiceNames besides 0.
constexpr int kNumberBadValue = -1;   // a bad date or time
constexpr int kNumberRefused = -4;    // text too long, or more integer places than are read

// The Chinese token string of a decimal number (tokens "0".."9", ":" ten, ";" hundred,
// "<" thousand, "=" ten thousand, ">" hundred million, "?" yuan, "@" point, "[" jiao, "\" fen,
// "_" li). A decimal part after the point goes to `decimals`, replaced by its reading as jiao,
// fen and li. At most 12 integer places are read (the caller refuses more).
std::string NumberToReading(const std::string& number, std::string& decimals);
// The voice name of one token; empty for a character that is not a token.
std::string TokenVoice(char token);

// The voice names reading `value` in `mode`; language 2 reads numbers and amounts in English
// and nothing else. 0 (the list may be empty: nothing to read), or a result above.
int NumberVoiceNames(const std::string& value, int mode, int language, std::vector<std::string>& names);
