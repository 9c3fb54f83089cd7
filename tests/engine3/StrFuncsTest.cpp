#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Oracle.h"
#include "NumScan.h"
#include "StrFuncs.h"

using namespace flowfn;

namespace {
std::string B(const char* s, size_t n) { return std::string(s, n); }
}  // namespace

TEST(TrimFn, TrimBufferRules) {
    struct Case {
        std::string in;
        std::string kept;
        int ret;
    } cases[] = {
        {"\t a b  ", "a b", 4},
        {"abc", "abc", 4},
        {"   \t ", "", 1},
        {B("ab \0\0", 5), "ab", 3},
        {B(" \0x\0", 4), B("\0x", 2), 3},
        {"x", "x", 2},
    };
    for (const Case& c : cases) {
        std::string buf = c.in + '\xAA';  // a guard byte past the text
        int r = TrimBuffer(buf.data(), static_cast<int>(c.in.size()));
        EXPECT_EQ(r, c.ret) << oracle::Hex(c.in);
        EXPECT_EQ(buf.substr(0, r - 1), c.kept) << oracle::Hex(c.in);
        if (static_cast<size_t>(r - 1) < c.in.size()) {
            EXPECT_EQ(buf[r - 1], '\0');
        }
        EXPECT_EQ(buf.back(), '\xAA') << "wrote past the n bytes";
    }
    char empty[] = "";
    EXPECT_EQ(TrimBuffer(empty, 0), 1);
    EXPECT_EQ(TrimBuffer(empty, -5), -4);
    char nul[] = "\0  ";
    EXPECT_EQ(TrimBuffer(nul, 3), 1);
}

TEST(TrimFn, TrimStringAndStripBlanks) {
    char t[] = "  key = a b\t";
    EXPECT_EQ(TrimString(t), 10);
    EXPECT_STREQ(t, "key = a b");
    std::string s = B("\t x y \0", 7);
    TrimString(s);
    EXPECT_EQ(s, "x y");

    char u[] = " a\tb c  d ";
    StripBlanks(u);
    EXPECT_STREQ(u, "abcd");
    std::string v = " k = v ";
    StripBlanks(v);
    EXPECT_EQ(v, "k=v");
}

TEST(NumberFn, HexPrefixedAndFloatText) {
    EXPECT_EQ(ParseHexPrefixed("0x1F"), 31);
    EXPECT_EQ(ParseHexPrefixed("0X"), 0);
    EXPECT_EQ(ParseHexPrefixed("0xg1"), 0);
    EXPECT_EQ(ParseHexPrefixed("0x -1a"), -26);
    EXPECT_EQ(ParseHexPrefixed("0xffffffff"), -1);
    EXPECT_EQ(ParseHexPrefixed("0x1ffffffff"), -1);  // low 32 bits
    EXPECT_EQ(ParseHexPrefixed("12ab"), std::nullopt);
    EXPECT_EQ(ParseHexPrefixed("0"), std::nullopt);

    EXPECT_DOUBLE_EQ(ParseFloatText("1,234.5"), 1234.5);
    EXPECT_DOUBLE_EQ(ParseFloatText("  -2.5e2xyz"), -250.0);
    EXPECT_DOUBLE_EQ(ParseFloatText("3e"), 3.0);
    EXPECT_DOUBLE_EQ(ParseFloatText(".5"), 0.5);
    EXPECT_DOUBLE_EQ(ParseFloatText("abc"), 0.0);
    EXPECT_DOUBLE_EQ(ParseFloatText("+7."), 7.0);
    EXPECT_TRUE(std::isinf(ParseFloatText("1e999")));
    EXPECT_DOUBLE_EQ(ParseFloatText("1e-999"), 0.0);
    // Only the first 80 bytes count: the digit after them is cut off.
    EXPECT_DOUBLE_EQ(ParseFloatText(std::string(80, ' ') + "5"), 0.0);
    EXPECT_DOUBLE_EQ(ParseFloatText(std::string(79, ' ') + "5"), 5.0);

    EXPECT_EQ(DoubleToInt(-3.9), -3);
    EXPECT_EQ(DoubleToInt(1e300), INT32_MAX);
    EXPECT_EQ(DoubleToInt(NAN), 0);
}

// "%*.*f" and "%0*x" as the C library formats them (perl's sprintf is that formatter).
TEST(NumberFn, FormatNumberAndHexMatchPrintf) {
    struct Num {
        double x;
        int w, d;
    } nums[] = {{3.14159, 0, 2}, {3.14159, 8, 2},  {3.14159, -8, 2}, {7, 0, 0},     {0.125, 0, 2},
                {2.5, 0, 0},     {-0.0, 0, 1},     {1e20, 0, 3},     {-12.5, 3, -1}, {123456.789, 15, 4},
                {0, -3, 0},      {1e-7, 0, 10},    {5.5, 0, 0},      {-1.005, 0, 2}};
    std::vector<oracle::Row> rows;
    for (const Num& n : nums) {
        char x[64];
        std::snprintf(x, sizeof x, "%.17g", n.x);
        rows.push_back({"f", x, std::to_string(n.w), std::to_string(n.d)});
    }
    int hexes[][2] = {{255, 0}, {255, 4}, {-1, 0}, {-1, 10}, {0, 0}, {255, -6}, {INT32_MIN, 0}};
    for (auto& h : hexes) rows.push_back({"x", std::to_string(h[0]), std::to_string(h[1])});
    auto got = oracle::Run("perl", R"PL(
while (my @f = next_row()) {
  if ($f[0] eq 'f') { out(sprintf('%*.*f', $f[2], $f[3], $f[1])); }
  else { out(sprintf('%0*x', $f[2], $f[1] & 0xffffffff)); }
}
)PL", rows);
    ASSERT_EQ(got.size(), rows.size());
    size_t i = 0;
    for (const Num& n : nums) {
        auto s = FormatNumber(n.x, n.w, n.d);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(*s, got[i][0]) << n.x << " " << n.w << " " << n.d;
        ++i;
    }
    for (auto& h : hexes) {
        auto s = FormatHex(h[0], h[1]);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(*s, got[i][0]) << h[0] << " " << h[1];
        ++i;
    }
}

TEST(NumberFn, HugeWidthsAreRefused) {
    EXPECT_EQ(FormatNumber(1.0, 200'000'000, 0), std::nullopt);
    EXPECT_EQ(FormatNumber(1.0, INT32_MIN, 0), std::nullopt);
    EXPECT_EQ(FormatNumber(1.0, 0, INT32_MAX), std::nullopt);
    EXPECT_EQ(FormatHex(1, INT32_MAX), std::nullopt);
    EXPECT_EQ(FormatHex(1, INT32_MIN), std::nullopt);
    auto wide = FormatHex(1, 1 << 20);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->size(), 1u << 20);
}

TEST(StringFn, SubstrBounds) {
    EXPECT_EQ(Substr("abcdef", 2, 10), "cdef");
    EXPECT_EQ(Substr("abcdef", 6, 1), "");
    EXPECT_EQ(Substr("abcdef", -1, 3), "");
    EXPECT_EQ(Substr("abcdef", 1, 0), "");
    EXPECT_EQ(Substr("abcdef", 1, -4), "");
    EXPECT_EQ(Substr("abcdef", 1, INT32_MAX), "bcdef");      // start + len overflows 32 bits
    EXPECT_EQ(Substr("abcdef", INT32_MAX, INT32_MAX), "");
    EXPECT_EQ(Substr(B("a\0b", 3), 1, 2), B("\0b", 2));
}

TEST(StringFn, Strcmp) {
    EXPECT_EQ(Strcmp("abc", true, "abd", true, 0, false), -1);
    EXPECT_EQ(Strcmp("ABC", true, "abc", true, 0, true), 0);
    EXPECT_EQ(Strcmp("ABC", true, "abc", true, 0, false), 'A' - 'a');
    EXPECT_EQ(Strcmp("abc", true, "abc", true, 5, false), -2);
    EXPECT_EQ(Strcmp("abc", true, "abd", true, 2, false), 0);
    EXPECT_EQ(Strcmp("abc", true, "abc", true, 4, false), 0);   // the terminating 0 counts
    EXPECT_EQ(Strcmp("ab", true, "abc", true, 3, false), -'c');
    EXPECT_EQ(Strcmp("abc", false, "abc", true, 2, false), -2);
    EXPECT_EQ(Strcmp("\xff", true, "a", true, 0, false), 0xff - 'a');  // bytes are unsigned
    EXPECT_EQ(Strcmp(B("a\0x", 3), true, B("a\0y", 3), true, 0, false), 0);
    EXPECT_EQ(Strcmp(B("a\0x", 3), true, B("a\0y", 3), true, 3, false), 'x' - 'y');
    EXPECT_EQ(Strcmp("", false, "", false, 0, false), 0);
}

TEST(StringFn, SearchAscChr) {
    EXPECT_EQ(Strstr("hello", "l"), 3);
    EXPECT_EQ(Strstr("hello", ""), 1);
    EXPECT_EQ(Strstr("hello", "z"), 0);
    EXPECT_EQ(Strstr(B("ab\0cd", 5), "cd"), 0);  // the text ends at its NUL
    EXPECT_EQ(StrstrEx("hello", 3, "l"), 4);
    EXPECT_EQ(StrstrEx("hello", 9, "l"), std::nullopt);
    EXPECT_EQ(StrstrEx("hello", -1, "l"), std::nullopt);
    EXPECT_EQ(StrstrEx("hello", 5, ""), 6);
    EXPECT_EQ(StrstrEx("hello", 2, ""), 3);
    EXPECT_EQ(StrstrEx("hello", 4, "l"), 0);

    EXPECT_EQ(Asc("abc", 1), 98);
    EXPECT_EQ(Asc("abc", 3), 0);
    EXPECT_EQ(Asc("abc", 4), -1);
    EXPECT_EQ(Asc("abc", -1), -1);
    EXPECT_EQ(Asc("\xe9", 0), 0xe9);
    EXPECT_EQ(Chr(65), "A");
    EXPECT_EQ(Chr(256), "");
    EXPECT_EQ(Chr(0x141), "A");
    EXPECT_EQ(Chr(-1), "\xff");
}

TEST(StringFn, CaseChangeIsBytewiseAscii) {
    // GB2312 characters have both bytes above 0x7F; a GBK trail byte may be an ASCII letter.
    std::string s = "ab\xb0\xa1Z\x81" "a";
    UpperAscii(s);
    EXPECT_EQ(s, "AB\xb0\xa1Z\x81" "A");
    LowerAscii(s);
    EXPECT_EQ(s, "ab\xb0\xa1z\x81" "a");
    std::string n = B("a\0b", 3);
    UpperAscii(n);
    EXPECT_EQ(n, B("A\0b", 3));
}

TEST(StringFn, ReplstrOverwrites) {
    std::string s = "abcdef";
    EXPECT_EQ(Replstr(s, 2, 2, "XYZ"), 0);
    EXPECT_EQ(s, "abXYef");
    EXPECT_EQ(Replstr(s, 5, 2, "XYZ"), -2);
    EXPECT_EQ(Replstr(s, 0, 4, "XYZ"), -2);
    EXPECT_EQ(Replstr(s, -1, 1, "X"), -2);
    EXPECT_EQ(Replstr(s, 0, 0, "X"), -2);
    EXPECT_EQ(Replstr(s, INT32_MAX, INT32_MAX, "X"), -2);
    EXPECT_EQ(s, "abXYef");
    EXPECT_EQ(Replstr(s, 4, 2, "12"), 0);
    EXPECT_EQ(s, "abXY12");
}

TEST(StringFn, RepeatAndLimit) {
    EXPECT_EQ(Repeat("ab", 3), "ababab");
    EXPECT_EQ(Repeat("0", 3), "000");
    EXPECT_EQ(Repeat("ab", 0), std::nullopt);
    EXPECT_EQ(Repeat("ab", -1), std::nullopt);
    EXPECT_EQ(Repeat("", 5), "");
    EXPECT_EQ(Repeat("abcd", kMaxTextBytes / 4 + 1), std::nullopt);
    EXPECT_EQ(Repeat("x", INT32_MAX), std::nullopt);
}

TEST(StringFn, SplitText) {
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitText("a,,b", ","), (V{"a", "", "b"}));
    EXPECT_EQ(SplitText(" a  b ", " "), (V{"", "a", "b", ""}));
    EXPECT_EQ(SplitText("a \t b", " "), (V{"a", "b"}));
    EXPECT_EQ(SplitText("a--b--c", "--"), (V{"a", "b", "c"}));
    EXPECT_EQ(SplitText("a---b", "--"), (V{"a", "-b"}));
    EXPECT_EQ(SplitText("abc", ""), (V{"abc"}));
    EXPECT_EQ(SplitText("", ","), (V{""}));
    EXPECT_EQ(SplitText("a\tb", "\t"), (V{"a", "b"}));
    EXPECT_EQ(SplitText(B("a,b\0,c", 6), ","), (V{"a", "b"}));
}

TEST(StringFn, NetworkOrder) {
    EXPECT_EQ(IntToNetstr(258, 2), B("\x01\x02", 2));
    EXPECT_EQ(IntToNetstr(0x01020304, 4), B("\x01\x02\x03\x04", 4));
    EXPECT_EQ(IntToNetstr(0x10001, 2), B("\x00\x01", 2));
    EXPECT_EQ(IntToNetstr(1, 3), std::nullopt);
    int32_t v = 0;
    EXPECT_EQ(NetstrToInt(B("\x01\x02", 2), 0, 2, v), 0);
    EXPECT_EQ(v, 258);
    EXPECT_EQ(NetstrToInt("\xff\xfe", 0, 2, v), 0);
    EXPECT_EQ(v, -2);
    EXPECT_EQ(NetstrToInt("\xff\xff\xff\xfe", 0, 4, v), 0);
    EXPECT_EQ(v, -2);
    EXPECT_EQ(NetstrToInt("\x01", 0, 2, v), 0);  // the terminating 0 is the last byte
    EXPECT_EQ(v, 256);
    v = 77;
    EXPECT_EQ(NetstrToInt("\x01", 1, 2, v), -3);
    EXPECT_EQ(NetstrToInt("\x01\x02", -1, 2, v), -3);
    EXPECT_EQ(NetstrToInt("\x01\x02", INT32_MAX, 4, v), -3);
    EXPECT_EQ(NetstrToInt("\x01\x02", 0, 3, v), -2);
    EXPECT_EQ(v, 77);
}
