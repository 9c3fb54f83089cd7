#include <gtest/gtest.h>

#include <cstdio>

#include "Oracle.h"
#include "StrFuncsCode.h"

using namespace flowfn;

namespace {
std::string B(const char* s, size_t n) { return std::string(s, n); }

// What the command stores from a result: a text ends at its first NUL.
std::string Stored(const CodeResult& r) {
    if (!r.out) return "<unchanged>";
    return r.asText ? r.out->substr(0, r.out->find('\0')) : *r.out;
}

// GBK texts every converter accepts: ASCII, GB2312 hanzi, GBK-only hanzi, full-width forms.
const std::vector<std::string> kGbkTexts = {
    "abc",
    "a b+c~\\",
    "\xc4\xe3\xba\xc3\xa3\xac\xca\xc0\xbd\xe7",         // 你好，世界
    "Tel:\xb5\xe7\xbb\xb0 123#",                        // 电话
    "\x81\x40\x81\x41\xfe\x4f",                         // GBK extension characters
    "x\xa1\xa1y\xa3\xa1",                              // ideographic space, full-width '!'
    "A+B-C&D=E",
};
}  // namespace

TEST(PercentFn, MatchesUrllib) {
    std::vector<std::string> texts = {"a b+c", "100%", "\xb5\xe7\xbb\xb0", B("x\0y\n\x7f", 5), "~!*'()",
                                      "%41%4a%zz%4", "%", "%%41", "a%2", "%2B%20%e4%BD"};
    std::vector<oracle::Row> rows;
    for (auto& t : texts) rows.push_back({t});
    auto got = oracle::Run("python3", R"PY(
import urllib.parse
safe = bytes(c for c in range(0x21, 0x7f) if c not in b'%+')
for (t,) in rows():
    out(urllib.parse.quote_from_bytes(t, safe=safe), urllib.parse.unquote_to_bytes(t))
)PY", rows);
    ASSERT_EQ(got.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(PercentEncode(texts[i]), got[i][0]) << oracle::Hex(texts[i]);
        EXPECT_EQ(PercentDecode(texts[i]), got[i][1]) << oracle::Hex(texts[i]);
        EXPECT_EQ(PercentDecode(PercentEncode(texts[i])), texts[i]);
    }
    auto r = EncodeText(3, "a b+c", "a b+c");
    EXPECT_EQ(r.result, 9);
    EXPECT_EQ(*r.out, "a%20b%2Bc");
    auto d = DecodeText(3, "a%20b%2Bc%00z", "");
    EXPECT_EQ(d.result, 7);  // the count of decoded bytes; the store ends at the NUL
    EXPECT_TRUE(d.asText);
}

TEST(Base64Fn, MatchesPython) {
    std::vector<std::string> texts = {"a", "ab", "abc", "abcd", B("\0\xff\x10", 3), "\xb5\xe7\xbb\xb0 x"};
    std::vector<oracle::Row> rows;
    for (auto& t : texts) rows.push_back({t});
    auto got = oracle::Run("python3", R"PY(
import base64
for (t,) in rows():
    out(base64.b64encode(t))
)PY", rows);
    ASSERT_EQ(got.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        auto e = EncodeText(4, "ignored", texts[i]);
        ASSERT_TRUE(e.out);
        EXPECT_EQ(*e.out, got[i][0]);
        EXPECT_EQ(e.result, static_cast<int>(got[i][0].size()));
        auto d = DecodeText(4, "", got[i][0]);
        ASSERT_TRUE(d.out);
        EXPECT_EQ(*d.out, texts[i]);
        EXPECT_EQ(d.result, static_cast<int>(texts[i].size()));
        EXPECT_FALSE(d.asText);  // decoded bytes keep their NULs
    }
    auto bad = DecodeText(4, "", "abcde");
    EXPECT_EQ(bad.result, -1);
    EXPECT_FALSE(bad.out);
    auto none = DecodeText(4, "", "");
    EXPECT_EQ(none.result, 0);
    EXPECT_FALSE(none.out);
    EXPECT_FALSE(EncodeText(4, "", "").out);
}

// GBK to UTF-8 and UTF-16LE against python's codecs and iconv(1); UTF-7 encodings differ in
// which characters they may leave direct, so each side must decode the other's output.
TEST(CodePageFn, MatchPythonCodecs) {
    std::vector<oracle::Row> rows;
    for (auto& t : kGbkTexts) rows.push_back({t});
    auto got = oracle::Run("python3", R"PY(
for (t,) in rows():
    u = t.decode('gbk')
    out(u.encode('utf-8'), u.encode('utf-16-le'), u.encode('utf-7'))
)PY", rows);
    ASSERT_EQ(got.size(), kGbkTexts.size());
    std::vector<oracle::Row> back;
    for (size_t i = 0; i < kGbkTexts.size(); ++i) {
        const std::string& t = kGbkTexts[i];
        auto u8 = EncodeText(1, t, t);
        ASSERT_TRUE(u8.out) << oracle::Hex(t);
        EXPECT_EQ(*u8.out, got[i][0]);
        EXPECT_EQ(u8.result, static_cast<int>(got[i][0].size() + 1));
        auto u16 = EncodeText(0, t, t);
        ASSERT_TRUE(u16.out);
        EXPECT_EQ(*u16.out, got[i][1]);
        EXPECT_EQ(u16.result, static_cast<int>(got[i][1].size()));
        auto u7 = EncodeText(2, t, t);
        ASSERT_TRUE(u7.out);
        EXPECT_EQ(u7.result, static_cast<int>(u7.out->size() + 1));
        back.push_back({*u7.out});

        auto d8 = DecodeText(1, "", got[i][0]);
        EXPECT_EQ(*d8.out, t);
        EXPECT_EQ(d8.result, static_cast<int>(t.size()));
        EXPECT_EQ(*DecodeText(0, "", got[i][1]).out, t);
        EXPECT_EQ(*DecodeText(2, "", got[i][2]).out, t) << oracle::Hex(got[i][2]);
    }
    auto dec = oracle::Run("python3", R"PY(
for (t,) in rows():
    out(t.decode('utf-7').encode('gbk'))
)PY", back);
    ASSERT_EQ(dec.size(), kGbkTexts.size());
    for (size_t i = 0; i < kGbkTexts.size(); ++i) EXPECT_EQ(dec[i][0], kGbkTexts[i]);
}

TEST(CodePageFn, MatchIconvTool) {
    std::string text = kGbkTexts[2];
    std::string cmd = "printf '";
    for (unsigned char c : text) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\%03o", c);
        cmd += esc;
    }
    cmd += "' | iconv -f GBK -t UTF-8";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(*EncodeText(1, text, text).out, out);
    EXPECT_EQ(*DecodeText(1, "", out).out, text);
}

TEST(CodePageFn, BadInputAndFallbacks) {
    // A lone lead byte is no GBK text: nothing is stored.
    auto bad = EncodeText(1, "a\x81", "a\x81");
    EXPECT_FALSE(bad.out);
    EXPECT_EQ(bad.result, 0);
    EXPECT_FALSE(EncodeText(0, "\xff", "\xff").out);
    // Bytes that are no UTF-8 are read as UTF-16LE instead.
    EXPECT_EQ(Stored(DecodeText(1, "", B("\xe9\0", 2))), "\xa8\xa6");  // e-acute
    // So are bytes whose first character is a NUL; a later NUL ends the stored text.
    EXPECT_EQ(Stored(DecodeText(1, "", B("\0\x4e", 2))), "\xd2\xbb");  // U+4E00
    auto nul = DecodeText(1, "", B("A\0B\0", 4));
    EXPECT_EQ(Stored(nul), "A");
    EXPECT_EQ(nul.result, 1);
    EXPECT_EQ(Stored(DecodeText(2, "", B("\0\0", 2))), "");
    // A lone surrogate and a character GBK lacks become one '?' each.
    EXPECT_EQ(Stored(DecodeText(0, "", B("\x00\xd8" "a\0", 4))), "?a");
    EXPECT_EQ(Stored(DecodeText(0, "", B("\x3d\xd8\x00\xde" "b\0", 6))), "?b");  // U+1F600
    auto odd = DecodeText(0, "", B("a\0b", 3));  // the odd byte is ignored
    EXPECT_EQ(Stored(odd), "a");
    EXPECT_EQ(odd.result, 1);
}
