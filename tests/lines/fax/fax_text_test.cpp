// The fonts and line drawing, the text converter's results and pages, and "Txt2FaxFile(" in a
// compiled flow.
#include "EngineTestUtil.h"
#include "FaxFonts.h"
#include "FaxTestDir.h"
#include "Keyword.h"
#include "TxtCvtFax.h"
#include "TxtFaxCmd.h"

#include <cstring>

namespace {

using FaxFontsTest = FaxTestDir;

bool Dot(const DrawMem& m, int row, int x) { return (m.RasterRow(row)[x / 8] >> (7 - x % 8)) & 1; }

// The dots from x of every raster row against a glyph row value of `bits` bits drawn doubled.
void ExpectGlyph(const DrawMem& m, int x, uint32_t value, int bits, const char* what) {
    for (int r = 0; r < 16; ++r)
        for (int i = 0; i < bits; ++i)
            for (int d : {x + 2 * i, x + 2 * i + 1}) {
                if (d >= DrawMem::kWidth) continue;
                ASSERT_EQ(Dot(m, r, d), bool((value >> (bits - 1 - i)) & 1)) << what << " row " << r << " dot " << d;
            }
}

void ExpectBlank(const DrawMem& m, int from, int to, const char* what) {
    for (int r = 0; r < 16; ++r)
        for (int d = from; d < to; ++d) ASSERT_FALSE(Dot(m, r, d)) << what << " row " << r << " dot " << d;
}

constexpr int kGlyphB0A1 = (0xB0 - 0xA1) * 94;

TEST_F(FaxFontsTest, DrawsSingleAndDoubleByteGlyphsDoubledAcross) {
    DrawMem m(dir_);
    ASSERT_EQ(m.State(), 0);
    EXPECT_EQ(m.DrawText("A", 40, 0, -1), 56);
    ExpectBlank(m, 0, 40, "left of A");
    ExpectGlyph(m, 40, 'A', 8, "A");
    ExpectBlank(m, 56, 1728, "right of A");

    EXPECT_EQ(m.DrawText("\xB0\xA1", 0, 0, -1), 32);
    ExpectGlyph(m, 0, kGlyphB0A1, 16, "B0A1");
    // A single-byte character between lead and trail is drawn first; the lead stays pending.
    EXPECT_EQ(m.DrawText("\xB0" "A\xA1", 0, 0, -1), 48);
    ExpectGlyph(m, 0, 'A', 8, "A after lead");
    ExpectGlyph(m, 16, kGlyphB0A1, 16, "B0A1 after A");
}

TEST_F(FaxFontsTest, PositionsOutsideTheFontsAreBlank) {
    // Lead or trail 0xFF lies past the 94 x 94 table; a short font file holds only its glyphs.
    Put("hzk16", HzFont(10, false));
    DrawMem m(dir_);
    ASSERT_EQ(m.State(), 0);
    const char* texts[] = {"\xFF\xA1", "\xA1\xFF", "\xFE\xFE", "\xB0\xA1"};
    for (const char* t : texts) {
        EXPECT_EQ(m.DrawText(t, 0, 0, -1), 32) << t;
        ExpectBlank(m, 0, 1728, t);
    }
    EXPECT_EQ(m.DrawText("\xA1\xA6", 0, 0, -1), 32);
    ExpectGlyph(m, 0, 5, 16, "glyph 5 of the short font");
    // A short single-byte font: bytes past its end are blank.
    Put("asc16", std::string(16 * 0x42, '\xFF'));
    DrawMem s(dir_);
    EXPECT_EQ(s.DrawText("AB", 0, 0, -1), 32);
    ExpectGlyph(s, 0, 0xFF, 8, "A in the short font");
    ExpectBlank(s, 16, 1728, "B past the short font");
}

TEST_F(FaxFontsTest, GlyphsPastTheRowEndAreCut) {
    DrawMem m(dir_);
    EXPECT_EQ(m.DrawText("A", 1720, 0, -1), 1736);
    ExpectGlyph(m, 1720, 'A', 8, "A cut at the end");
    std::string longLine;  // 150 double-byte glyphs, the last of the table
    for (int i = 0; i < 150; ++i) longLine += "\xFE\xFE";
    EXPECT_EQ(m.DrawText(longLine, 0, 0, -1), 150 * 32);
    ExpectGlyph(m, 1696, 94 * 94 - 1, 16, "last glyph on the row");
    // The page copy stays inside the font memory: a copy that would not fit is not made.
    const std::string before(reinterpret_cast<const char*>(m.Memory()), DrawMem::kFontMemory);
    m.DrawText("A", 0, 3, DrawMem::kFontMemory - 100);
    m.DrawText("A", 0, 1 << 20, 0);
    EXPECT_EQ(std::memcmp(before.data(), m.Memory(), before.size()), 0);
    m.DrawText("A", 0, 1, 8192);
    EXPECT_EQ(std::memcmp(m.Memory() + 8192 + 216, m.RasterRow(0), 16 * 216), 0);
}

TEST_F(FaxFontsTest, Big5TextUsesItsOwnFontWhenThereIsOne) {
    // The converter takes "big5" as a Big5 text whose GBK form is one GB2312 character.
    Big5ToGbk big5 = [](std::string_view t, std::string& gbk) {
        if (t != "big5") return false;
        gbk = "\xB0\xA1";
        return true;
    };
    {
        DrawMem m(dir_, big5);
        EXPECT_FALSE(m.HasBig5Font());
        EXPECT_EQ(m.DrawText("big5", 0, 0, -1), 32);
        ExpectGlyph(m, 0, kGlyphB0A1, 16, "hzk16 without hzk16f");
    }
    Put("hzk16f", HzFont(94 * 94, true));
    DrawMem m(dir_, big5);
    EXPECT_TRUE(m.HasBig5Font());
    m.DrawText("big5", 0, 0, -1);
    ExpectGlyph(m, 0, 0xFFFF - kGlyphB0A1, 16, "hzk16f");
    m.DrawText("\xB0\xA1", 0, 0, -1);
    ExpectGlyph(m, 0, kGlyphB0A1, 16, "GBK text keeps hzk16");
}

TEST_F(FaxFontsTest, RequiredFontsMissing) {
    for (const char* name : {"asc16", "hzk16"}) {
        const std::string keep = Get(name);
        std::filesystem::remove(Path(name));
        EXPECT_EQ(DrawMem(dir_).State(), -1) << name;
        Put(name, keep);
    }
    EXPECT_EQ(DrawMem(dir_ + "/").State(), 0);
}

class TxtCvtFaxTest : public FaxTestDir {
protected:
    int Convert(const std::string& text, const std::string& fax = "out.tif") {
        Put("in.txt", text);
        return TagTxtCvtFax(dir_, Path("in.txt"), fax.front() == '/' ? fax : Path(fax)).Result();
    }
    uint32_t Rows(const std::string& fax = "out.tif") { return TiffField(Get(fax), 257); }
};

TEST_F(TxtCvtFaxTest, Results) {
    EXPECT_EQ(Convert("abc"), 0);
    EXPECT_EQ(Convert(std::string(100, 'a') + "\x85"), 0);  // past the first 80 bytes
    EXPECT_EQ(Convert("\xB0\xA1\xB0\xA2"), 0);

    const struct {
        const char* what;
        std::string text;
    } refused[] = {
        {"UTF-8 mark", "\xEF\xBB\xBF" "abc"},
        {"byte 0x85 in the first 80", "abc\x85"},
        {"byte 0x9F", std::string(79, 'a') + "\x9F"},
    };
    for (const auto& r : refused) {
        std::filesystem::remove(Path("out.tif"));
        EXPECT_EQ(Convert(r.text), -3) << r.what;
        EXPECT_FALSE(Exists("out.tif")) << r.what;
    }
    EXPECT_EQ(Convert("abc", "no/such/dir/out.tif"), -3);
    // A page that cannot be written is not reported as done.
    EXPECT_EQ(Convert("abc", "/dev/full"), -3);
    EXPECT_EQ(TagTxtCvtFax(dir_, Path("missing.txt"), Path("m.tif")).Result(), -3);
    EXPECT_FALSE(Exists("m.tif"));

    std::filesystem::remove(Path("asc16"));
    EXPECT_EQ(Convert("abc", "f.tif"), -2);
    std::filesystem::remove(Path("huffman.cod"));
    EXPECT_EQ(Convert("abc", "f.tif"), -1);
    EXPECT_FALSE(Exists("f.tif"));
}

TEST_F(TxtCvtFaxTest, SeventeenRowsPerTextLine) {
    const struct {
        std::string text;
        uint32_t rows;
    } rows[] = {
        {"", 1},  // one white row: readers refuse a page without rows
        {"abc", 17},
        {"abc\n", 17},
        {"a\n\nb", 51},
        {std::string(300, 'x'), 34},  // 215 bytes a line, the rest on the next
    };
    for (const auto& r : rows) {
        ASSERT_EQ(Convert(r.text), 0);
        EXPECT_EQ(Rows(), r.rows) << r.text.size() << " bytes";
        EXPECT_EQ(TiffField(Get("out.tif"), 278), r.rows);
    }
}

TEST_F(TxtCvtFaxTest, EquivalentTextsGiveTheSamePage) {
    const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("-N\x87\x65 \0a\0\t\0b\0\r\0\n\0", 16);
    // Past the converter's 64 KB read blocks, with a surrogate pair (no GBK form) across the
    // first block's end.
    std::string longUtf16("\xFF\xFE", 2), longGbk;
    for (int i = 0; i < 32767; ++i) longUtf16 += "-N", longGbk += "\xD6\xD0";
    longUtf16 += std::string("\x3D\xD8\x00\xDE", 4) + "-N", longGbk += "?\xD6\xD0";
    const struct {
        const char* what;
        std::string a, b;
    } rows[] = {
        {"tab as four blanks", "a\tb", "a    b"},
        {"CR LF as LF", "ab\r\ncd\r\n", "ab\ncd\n"},
        {"UTF-16LE as GBK", utf16, "\xD6\xD0\xCE\xC4 a\tb\n"},
        {"long UTF-16LE as GBK", longUtf16, longGbk},
    };
    // The converted text never lands beside the text file.
    Put("in.txt.tmp", "keep");
    for (const auto& r : rows) {
        ASSERT_EQ(Convert(r.a, "a.tif"), 0) << r.what;
        ASSERT_EQ(Convert(r.b, "b.tif"), 0) << r.what;
        EXPECT_EQ(Get("a.tif"), Get("b.tif")) << r.what;
    }
    EXPECT_EQ(Get("in.txt.tmp"), "keep");
    ASSERT_EQ(Convert("a\tb", "c.tif"), 0);
    EXPECT_NE(Get("a.tif"), Get("c.tif"));
}

class TxtFaxCmdTest : public ScratchDir {};

TEST_F(TxtFaxCmdTest, ConvertsFromAFlow) {
    static constexpr CommandBinding kFax[] = {{"Txt2FaxFile(", kw::Make<TagTxt2FaxFile>}};
    ASSERT_TRUE(InstallCommandTables({MakeCommandTable("fax", kFax)}).Problems().empty());
    std::filesystem::create_directory("tables");
    std::filesystem::copy_file(std::string(HB_FAX_TABLE_DIR) + "/huffman.cod", "tables/huffman.cod");
    std::ofstream("tables/asc16", std::ios::binary) << std::string(4096, '\x18');
    std::ofstream("tables/hzk16", std::ios::binary) << std::string(32, '\x18');
    std::ofstream("t.txt") << "hello\n";
    EXPECT_EQ(Run("a = Txt2FaxFile(\"t.txt\", \"t.fax\", \"tables\")\n"
                  "b = Txt2FaxFile(\"t.txt\", \"u.tif\", \"nowhere\")\nPrint(a)\nPrint(\",\")\nPrint(b)\n"),
              "0,-1");
    ASSERT_TRUE(Exists("t.fax"));
    EXPECT_FALSE(Exists("u.tif"));
}

}  // namespace
