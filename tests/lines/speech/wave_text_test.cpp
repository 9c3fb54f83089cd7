// Wave output and the 16-bit PCM to A-law conversion; the Big5 test and conversion (iconv and
// OpenCC command-line tools as the oracle); English number words.
#include "TextConv.h"
#include "TextServices.h"
#include "SpeechTestUtil.h"
#include "WaveOut.h"

#include <gtest/gtest.h>


namespace {
namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace speechtest;

// A wave file of the given format tag and bits, with optional chunks before "data".
std::string Wave(uint16_t tag, uint16_t bits, const std::string& data, const std::string& between = "",
                 uint32_t fmtSize = 16) {
    // These six fields come to 16 bytes: tag, one channel, 8000 samples a second, bytes per
    // second, bytes per sample frame, bits per sample.
    std::string fmt = Le(tag, 2) + Le(1, 2) + Le(8000, 4) + Le(8000 * bits / 8, 4) + Le(bits / 8, 2) + Le(bits, 2);
    // A size of 18 appends two zero bytes, the empty extension-length field of a longer format
    // chunk.
    fmt.resize(fmtSize, '\0');
    // `between` goes in as it stands, so a caller must supply whole chunks, with the pad byte
    // after an odd length.
    std::string body = "WAVEfmt " + Le(fmtSize, 4) + fmt + between + "data" + Le(uint32_t(data.size()), 4) + data;
    return "RIFF" + Le(uint32_t(body.size()), 4) + body;
}

TEST(LinearToAlaw, FixedPoints) {
    // The top bit is set for zero and positive samples and clear for negative ones: 0 and -1
    // differ in that bit alone.
    const std::pair<int, int> rows[] = {{0, 0xD5}, {-1, 0x55}, {1000, 0xFB}, {32767, 0xAB}, {-32768, 0x2A}};
    for (auto [s, a] : rows) EXPECT_EQ(speech::LinearToAlaw(int16_t(s)), a) << s;
}

using PcmToAlaw = TempDir;

// The LIST chunk declares 5 bytes but occupies 6, so the walk must step over the uncounted pad
// byte to meet "data". The `s` suffix keeps that NUL in the string.
TEST_F(PcmToAlaw, ConvertsSixteenBitPcmAndWalksChunksToData) {
    std::string data;
    // Samples rise by 4 from -16000 to 15996; the cast to uint16_t keeps the two's-complement bits
    // of the negative ones.
    for (int i = 0; i < 8000; ++i) data += Le(uint16_t(i * 4 - 16000), 2);
    // Directly after "fmt ", after a LIST chunk, and with a long format chunk.
    for (const std::string& in : {Wave(1, 16, data), Wave(1, 16, data, "LIST" + Le(5, 4) + "abcde\0"s), Wave(1, 16, data, "", 18)}) {
        const std::string out = (dir_ / "out.wav").string();
        ASSERT_EQ(speech::PcmWavToAlawWav(Put("in.wav", in), out), 0);
        const std::string w = ReadAll(out);
        // The header is 12 bytes of RIFF/WAVE, 8 + 18 of format chunk and 8 of data header, 46 in
        // all; each two-byte sample becomes one byte.
        ASSERT_EQ(w.size(), 46u + 8000u);
        EXPECT_EQ(w.substr(0, 4), "RIFF");
        // The RIFF size leaves out its own first 8 bytes: 46 + 8000 - 8 = 8038.
        EXPECT_EQ(GetLe32(w, 4), 8038u);
        EXPECT_EQ(w.substr(38, 4), "data");
        EXPECT_EQ(GetLe32(w, 42), 8000u);
        EXPECT_EQ(uint8_t(w[20]), 6);                    // A-law
        EXPECT_EQ(GetLe32(w, 28), 8000u);                   // bytes per second
        // Sample 4000 is 4000 * 4 - 16000 = 0, so the byte expected here is 0xD5.
        EXPECT_EQ(uint8_t(w[46 + 4000]), speech::LinearToAlaw(int16_t(4000 * 4 - 16000)));
    }
}

TEST_F(PcmToAlaw, RefusesOtherInputAndLeavesNoOutput) {
    const std::string out = (dir_ / "out.wav").string();
    struct Row {
        std::string in;
        int result;
    } rows[] = {
        {Wave(1, 8, std::string(100, 'x')), -3},
        {Wave(6, 8, std::string(100, 'x')), -3},
        {"RIFX" + Wave(1, 16, "ab").substr(4), -2},
        {Wave(1, 16, "ab").substr(0, 30), -2},    // cut inside the format chunk
        {"short", -2},
    };
    // The result tells the cases apart: -3 for a readable wave that is not 16-bit PCM, -2 for a
    // broken or foreign file, -1 below for a missing one. All rows share one output path, so a
    // file left by any row fails the test.
    for (const Row& r : rows) {
        EXPECT_EQ(speech::PcmWavToAlawWav(Put("in.wav", r.in), out), r.result);
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_EQ(speech::PcmWavToAlawWav((dir_ / "none.wav").string(), out), -1);
}

TEST_F(PcmToAlaw, WritesEveryFormatOfTheSpeaker) {
    const std::vector<int16_t> samples(800, 1000);
    struct Row {
        // At 8000 samples a second, perSec is 8000 * blockAlign and dataBytes is 800 * blockAlign.
        int format, tag, bits, blockAlign, perSec, dataBytes;
    } rows[] = {{0, 1, 16, 2, 16000, 1600}, {1, 6, 8, 1, 8000, 800}, {2, 7, 8, 1, 8000, 800}, {3, 1, 8, 1, 8000, 800}};
    for (const Row& r : rows) {
        const std::string p = (dir_ / "f.wav").string();
        ASSERT_TRUE(speech::WriteWave(p, samples, r.format));
        const std::string w = ReadAll(p);
        // Tag, block align and bits are 16-bit fields; their low byte is enough, as the values
        // stay below 256.
        EXPECT_EQ(uint8_t(w[20]), r.tag) << r.format;
        EXPECT_EQ(GetLe32(w, 24), 8000u);
        EXPECT_EQ(GetLe32(w, 28), uint32_t(r.perSec));
        EXPECT_EQ(uint8_t(w[32]), r.blockAlign);
        EXPECT_EQ(uint8_t(w[34]), r.bits);
        EXPECT_EQ(GetLe32(w, 42), uint32_t(r.dataBytes));
        EXPECT_EQ(w.size(), 46u + r.dataBytes);
    }
}

// Each group of three digits is read alone, then named: 1234567 splits into 1, 234 and 567. Tens
// and units are separate words (67 is "60 7"), and "and" follows only "hundred", so 1001 has none.
TEST(EnNumber, ReadsNumbersAndDigits) {
    TagEnNumber en;
    struct Row {
        long long n;
        const char* words;
    } rows[] = {
        {1234567, "1 million 2 hundred and 30 4 thousand 5 hundred and 60 7"},
        {1000000000, "1 billion"},
        {2147483647, "2 billion 1 hundred and 40 7 million 4 hundred and 80 3 thousand 6 hundred and 40 7"},
        {20, "20"}, {21, "20 1"}, {100, "1 hundred"}, {105, "1 hundred and 5"}, {110, "1 hundred and 10"},
        {1000, "1 thousand"}, {1001, "1 thousand 1"}, {90, "90"}, {0, ""}, {-5, ""},
    };
    for (const Row& r : rows) {
        // The stale entry shows that ReadNumber clears the list, also for 0 and -5, which yield no
        // words.
        std::vector<std::string> out{"stale"};
        const int n = en.ReadNumber(r.n, out);
        std::string joined;
        for (const auto& w : out) joined += (joined.empty() ? "" : " ") + w;
        EXPECT_EQ(joined, r.words) << r.n;
        EXPECT_EQ(n, int(out.size()));
    }
    std::vector<std::string> d;
    // The point gives no word and is not counted.
    EXPECT_EQ(en.ReadDigits("3.05", d), 3);
    EXPECT_EQ(d, (std::vector<std::string>{"3", "0", "5"}));
}

std::string Gbk(const char* utf8) { return plat::Utf8ToGbk(utf8); }

// The sign of Big5 is a lead byte followed directly by a trail below 0xA1, which GB2312 never has.
// The answer is therefore a guess: Big5 with only high trails gives false, and GBK beyond GB2312
// can give true.
TEST(Big5, DetectsBig5ByItsLowTrailBytes) {
    struct Row {
        std::string text;
        bool big5;
    } rows[] = {
        {"hello 123", false},
        {Gbk("中华人民共和国"), false},
        {"\xA4\x40", true},                       // a Big5 character with trail 0x40
        {"ab\xA4\x40", true},
        {"\xA4\xA4\xB5\xD8", false},              // Big5 whose trails are all above 0xA0
        {Gbk("丂"), true},                        // GBK outside GB2312: 0x81 0x40
        {"\xA4 \x40", false},                      // the run ends at the blank
        {std::string("\xA4\0\x40", 3), false},     // the text ends at the NUL
    };
    for (const Row& r : rows) EXPECT_EQ(IsBig5Text(r.text), r.big5) << plat::GbkToUtf8(r.text);
}

// The command-line converters' answer for a UTF-8 traditional text.
std::string Oracle(const std::string& utf8) {
    // The text sits in single quotes, so it must not contain one. Raw output keeps the converters'
    // bytes exact.
    return Shell("printf '%s' '" + utf8 + "' | opencc -c t2s | iconv -f UTF-8 -t GBK", true);
}

TEST(Big5, ConvertsToSimplifiedGbkAsIconvAndOpenccDo) {
    if (std::system("command -v opencc >/dev/null && command -v iconv >/dev/null") != 0) GTEST_SKIP() << "no opencc";
    const char* texts[] = {"中華民國", "臺灣銀行營業時間", "這個問題很簡單，請說明。", "電話號碼：02-1234", "abc 123", "體育運動會"};
    for (const char* t : texts) {
        std::string big5;
        ASSERT_TRUE(plat::ConvertText(t, "UTF-8", "CP950", big5)) << t;
        const std::string expected = Oracle(t);
        // Shell ignores exit codes, so a failed pipeline would show up only as empty output.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(Big5ToGbkSimplified(big5), expected) << t;
    }
    // The same four bytes give false in the detection test: the conversion does not depend on
    // IsBig5Text.
    EXPECT_EQ(Big5ToGbkSimplified("\xA4\xA4\xB5\xD8"), Gbk("中华"));
    // The literal is split because `\xFFb` would be read as one longer hex escape.
    EXPECT_EQ(Big5ToGbkSimplified("a\xFF" "b"), "a?b");   // a byte outside Big5
}

}  // namespace
