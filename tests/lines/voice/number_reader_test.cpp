// The voice names that read numbers, amounts, digit strings, dates, clock times and durations.
#include "TextServices.h"
#include "NumberReader.h"

#include <gtest/gtest.h>

namespace {

// An empty list gives an empty string, which is what rows that read nothing expect.
std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& w : v) s += (s.empty() ? "" : " ") + w;
    return s;
}

// Each character of the token string stands for one voice, so the readings can be checked as
// names.
std::string TokenNames(const std::string& tokens) {
    std::vector<std::string> v;
    for (char c : tokens) v.push_back(TokenVoice(c));
    return Join(v);
}

// One call and its outcome. Modes 0 to 5 are numbers, amounts, digit strings, dates, clock times
// and durations; lan 2 reads English, while the rows with 0 and 1 read Chinese.
struct Row {
    int mode;
    int lan;
    const char* value;
    int result;
    const char* names;
};

}  // namespace

// The integer part is read in groups of four digits, with wan and yyi closing the higher groups:
// 123456789012 splits into 1234, 5678 and 9012. A run of zeros inside the number is read as a
// single 0 and zeros at the end are silent. Decimals come back separately as jiao, fen and li,
// with zero places left out, so 1.05 gives just "5 fen".
TEST(NumberReader, ChineseTokensOfIntegersAndDecimals) {
    const struct {
        const char* n;
        const char* reading;
        const char* decimals;
    } rows[] = {
        {"5", "5", ""},
        {"10", "1 shi", ""},
        {"15", "shi 5", ""},
        {"20", "2 shi", ""},
        {"101", "1 bai 0 1", ""},
        {"110", "1 bai 1 shi", ""},
        {"1010", "1 qian 0 1 shi", ""},
        {"1012", "1 qian 0 shi 2", ""},
        {"10010", "1 wan 0 1 shi", ""},
        {"100000", "shi wan", ""},
        {"110000", "shi 1 wan", ""},
        {"100001", "shi wan 0 1", ""},
        {"1010101", "1 bai 0 1 wan 0 1 bai 0 1", ""},
        {"100000000", "1 yyi", ""},
        {"100010000", "1 yyi 0 1 wan", ""},
        {"123456789012", "1 qian 2 bai 3 shi 4 yyi 5 qian 6 bai 7 shi 8 wan 9 qian 0 shi 2", ""},
        {"12.345", "shi 2", "3 jiao 4 fen 5 li"},
        {"1.05", "1", "5 fen"},
        {"0.5", "", "5 jiao"},
        {"007", "0 7", ""},
    };
    for (const auto& r : rows) {
        // A fresh string for each row, so decimals of an earlier number cannot be mistaken for
        // this one's.
        std::string d;
        EXPECT_EQ(TokenNames(NumberToReading(r.n, d)), r.reading) << r.n;
        EXPECT_EQ(TokenNames(d), r.decimals) << r.n;
    }
}

TEST(NumberReader, VoiceListsByModeAndLanguage) {
    // The same text reads differently by mode: 3.05 as a number spells its decimals after dian,
    // while an amount names them as jiao, fen and li. Dates may have separators or not, and 1231
    // is month and day. Six digits of clock time split in pairs, so 143005 is 14:30:05. Durations
    // skip parts that are zero unless all are, and 2:30 means minutes and seconds. English dates
    // and clock times succeed with no voices, whereas an impossible date or time returns -1.
    const Row rows[] = {
        // numbers
        {0, 0, "0", 0, "0"},
        {0, 0, "000", 0, "0"},
        {0, 0, "10", 0, "shi"},
        {0, 0, "15", 0, "shi 5"},
        {0, 0, "100", 0, "1 bai"},
        {0, 0, "101", 0, "1 bai 0 1"},
        {0, 0, "1000001", 0, "1 bai wan 0 1"},
        {0, 0, "123456789012", 0, "1 qian 2 bai 3 shi 4 yyi 5 qian 6 bai 7 shi 8 wan 9 qian 0 shi 2"},
        {0, 0, "-5", 0, "fu 5"},
        {0, 0, "3.05", 0, "3 dian 0 5"},
        {0, 0, "3.14", 0, "3 dian 1 4"},
        {0, 0, "3.0", 0, "3"},
        {0, 0, "0.05", 0, "0 dian 0 5"},
        {0, 1, "  12", 0, "shi 2"},
        // amounts
        {1, 0, "10.5", 0, "shi yuan 5 jiao"},
        {1, 0, "0.5", 0, "5 jiao"},
        {1, 0, "0", 0, "0 yuan"},
        {1, 0, "1.05", 0, "1 yuan 5 fen"},
        {1, 0, "007", 0, "0 7 yuan"},
        {1, 0, "1234.567", 0, "1 qian 2 bai 3 shi 4 yuan 5 jiao 6 fen 7 li"},
        // digit strings
        {2, 0, "13.5a", 0, "1 3 dian 5"},
        {2, 2, "007", 0, "0 0 7"},
        // dates
        {3, 0, "20240315", 0, "2 0 2 4 nian 3 yue shi 5 ri"},
        {3, 0, "2024-13-01", -1, ""},
        {3, 0, "5/1", 0, "5 yue 1 ri"},
        {3, 0, "5-1-1", 0, "0 5 nian 1 yue 1 ri"},
        {3, 0, "1231", 0, "shi 2 yue 3 shi 1 ri"},
        {3, 0, "2024-1-2-3", -1, ""},
        {3, 0, "12", -1, ""},
        // clock times
        {4, 0, "14:05", 0, "shi 4 dian 5 fen"},
        {4, 0, "14:00", 0, "shi 4 dian 0 fen"},
        {4, 0, "0:30", 0, "0 dian 3 shi fen"},
        {4, 0, "143005", 0, "shi 4 dian 3 shi fen 5 miao"},
        {4, 0, "25:00", -1, ""},
        {4, 0, "12:60", -1, ""},
        // durations
        {5, 0, "1:00:05", 0, "1 xiaoshi 5 miao"},
        {5, 0, "0:0:0", 0, "0 miao"},
        {5, 0, "2:30", 0, "2 fen 3 shi miao"},
        // English
        {0, 2, "21", 0, "20 1"},
        {0, 2, "115", 0, "1 hundred and 15"},
        {0, 2, "1000000", 0, "1 million"},
        {0, 2, "0", 0, "0"},
        {0, 2, "3.05", 0, "3 dian 0 5"},
        {0, 2, "-5", 0, "minus 5"},
        {1, 2, "12.5", 0, "12 dian 5 yuan"},
        {3, 2, "20240315", 0, ""},
        {4, 2, "14:05", 0, ""},
        // other modes read nothing
        {6, 0, "1", 0, ""},
    };
    for (const Row& r : rows) {
        std::vector<std::string> names;
        EXPECT_EQ(NumberVoiceNames(r.value, r.mode, r.lan, names), r.result) << r.mode << " " << r.value;
        EXPECT_EQ(Join(names), r.names) << r.mode << " " << r.value;
    }
}

// Numbers and amounts allow twelve integer places, counted without leading zeros, so thirteen
// digits are refused while 0000000000000000005 is read. The list is replaced by each successful
// call, which lets one list serve the whole test.
TEST(NumberReader, TextsPastTheBufferOrTwelveIntegerPlacesAreRefused) {
    std::vector<std::string> names;
    EXPECT_EQ(NumberVoiceNames("1234567890123", 0, 0, names), kNumberRefused);
    EXPECT_EQ(NumberVoiceNames("1234567890123", 1, 2, names), kNumberRefused);
    EXPECT_TRUE(names.empty());
    // Leading zeros are not places; decimals are not either.
    EXPECT_EQ(NumberVoiceNames("0000000000000000005", 1, 0, names), 0);
    EXPECT_EQ(Join(names), "0 5 yuan");
    // Nine characters but only five places: the leading zeros shrink to one 0 before "1 wan".
    EXPECT_EQ(NumberVoiceNames("000010000", 1, 0, names), 0);
    EXPECT_EQ(Join(names), "0 1 wan yuan");
    EXPECT_EQ(NumberVoiceNames("1.00000000000000000005", 0, 0, names), 0);
    EXPECT_EQ(names.front(), "1");
    EXPECT_EQ(names.back(), "5");
    // Digit strings are not held to twelve places but to the length of the text: 311 characters
    // pass and 312 are refused.
    EXPECT_EQ(NumberVoiceNames(std::string(312, '1'), 2, 0, names), kNumberRefused);
    EXPECT_EQ(NumberVoiceNames(std::string(311, '1'), 2, 0, names), 0);
    // One voice for each digit.
    EXPECT_EQ(names.size(), 311u);
    // A date field of 13 digits is no date.
    EXPECT_EQ(NumberVoiceNames("1234567890123-1-1", 3, 0, names), -1);
}
