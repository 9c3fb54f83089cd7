// The page coder: file formats by name, the TIFF directory of a page, code tables it refuses.
#include "FaxCoder.h"
#include "FaxTestDir.h"

#include <cstring>
#include <vector>

namespace {

using FaxCoderTest = FaxTestDir;

TEST_F(FaxCoderTest, PageWithoutRowsIsOneWhiteRowInAValidTiffDirectory) {
    TagCvtFax cvt(dir_);
    ASSERT_EQ(cvt.State(), 0);
    FaxFile f = cvt.Open(Path("page.tif"));
    ASSERT_TRUE(f);
    ASSERT_TRUE(cvt.Close(std::move(f)));
    const std::string d = Get("page.tif");
    // First end of line, one white row of 24 bytes, six closing ends of line.
    ASSERT_EQ(d.size(), 238u + 2 + 24 + 9);
    // The directory starts at 0x18 = 24, after the 8-byte header and 16 bytes of resolution
    // values.
    EXPECT_EQ(d.substr(0, 8), std::string("II*\0\x18\0\0\0", 8));
    // Bits go out lowest first (tag 266 is 2), so 00 80 is fifteen zeros and a one: the 12-bit end
    // of line with four fill bits before it, ending on a byte.
    EXPECT_EQ(d.substr(238, 2), std::string("\x00\x80", 2));
    // Two 12-bit ends of line fill three bytes, so six take nine.
    EXPECT_EQ(d.substr(d.size() - 9), std::string("\x00\x08\x80\x00\x08\x80\x00\x08\x80", 9));
    EXPECT_EQ(Le(d, 24, 2), 16u);
    // The strip starts at 238 and its length, tag 279, is 2 + 24 + 9 = 35. Tags 282 and 283 hold
    // the offsets of the resolutions, 8 and 16, not their values.
    const std::pair<uint16_t, uint32_t> fields[] = {
        {254, 2}, {256, 1728}, {257, 1}, {258, 1}, {259, 3}, {262, 0}, {266, 2}, {273, 238},
        {277, 1}, {278, 1},    {279, 35}, {282, 8}, {283, 16}, {292, 4}, {296, 2}, {297, 1},
    };
    // TIFF wants directory entries in ascending tag order, so the position of each entry is
    // checked as well as its value.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(Le(d, 26 + 12 * i, 2), fields[i].first) << "entry " << i;
    for (auto [tag, value] : fields) EXPECT_EQ(TiffField(d, tag), value) << "tag " << tag;
    EXPECT_EQ(Le(d, 218, 4), 0u);
    // Sixteen entries of 12 bytes from 26 end at 218, and the 4-byte link to a next directory ends
    // at 222. A copy of the resolution values fills the gap up to the strip at 238.
    for (size_t at : {8u, 222u}) EXPECT_EQ(d.substr(at, 16), d.substr(8, 16));
    EXPECT_EQ(Le(d, 8, 4), 204u);
    EXPECT_EQ(Le(d, 16, 4), 196u);
}

// A name counts as TIFF when it contains ".tif" in any case, even before another extension; "tif"
// without the dot does not.
TEST_F(FaxCoderTest, FormatFollowsTheName) {
    const struct {
        const char* name;
        bool tiff;
    } rows[] = {{"a.tif", true}, {"b.TIFF", true}, {"c.TiF.fax", true}, {"d.fax", false}, {"tif", false}};
    for (const auto& r : rows) {
        TagCvtFax cvt(dir_);
        FaxFile f = cvt.Open(Path(r.name));
        ASSERT_TRUE(f) << r.name;
        // 216 bytes of 8 pixels make one full row of 1728.
        const std::vector<uint8_t> black(216, 0xFF);
        ASSERT_EQ(cvt.EncodeRow(black.data(), black.size(), f.get()), 0);
        ASSERT_TRUE(cvt.Close(std::move(f)));
        const std::string d = Get(r.name);
        if (r.tiff) {
            EXPECT_EQ(d.substr(0, 4), std::string("II*\0", 4)) << r.name;
            EXPECT_EQ(TiffField(d, 279), d.size() - 238) << r.name;
        } else {
            // The other format has a 2048-byte header, with the data length at offset 20 and the
            // data start at offset 24.
            EXPECT_EQ(d.substr(0, 16), std::string("BIT  FAX\x30\x01\0\0\0\0\0\0", 16)) << r.name;
            EXPECT_EQ(Le(d, 20, 4), d.size() - 2048) << r.name;
            EXPECT_EQ(Le(d, 24, 4), 2048u) << r.name;
            EXPECT_EQ(d.substr(2048, 2), std::string("\x00\x80", 2)) << r.name;
        }
    }
}

// Record i of the table file: its white bit count and first bit; the end-of-line record last.
size_t RecAt(int i) { return 2 + 38 * size_t(i); }

// The table is a 2-byte record count n, then n records of 38 bytes and the end-of-line record. A
// code's bit count sits 2 bytes into its record, which is where the last two cases write 17 and
// 32.
TEST_F(FaxCoderTest, RefusesTablesItCannotCodeWith) {
    const std::string good = Get("huffman.cod");
    const int n = int(Le(good, 0, 2));
    const struct {
        const char* what;
        std::string table;
    } rows[] = {
        {"truncated", good.substr(0, 1000)},
        {"no end-of-line record", good.substr(0, RecAt(n))},
        {"too few records", std::string("\x5a\x00", 2) + good.substr(2)},
        {"code longer than its record", good.substr(0, RecAt(5) + 2) + std::string("\x11\x00", 2) + good.substr(RecAt(5) + 4)},
        {"end of line longer than its record", good.substr(0, RecAt(n) + 2) + std::string("\x20\x00", 2) + good.substr(RecAt(n) + 4)},
    };
    for (const auto& r : rows) {
        Put("huffman.cod", r.table);
        // The table is read during construction, so the altered file has to be in place before
        // this line. A refused table must also keep Open from creating the output file.
        TagCvtFax cvt(dir_);
        EXPECT_EQ(cvt.State(), -1) << r.what;
        EXPECT_FALSE(cvt.Open(Path("x.tif"))) << r.what;
        EXPECT_FALSE(Exists("x.tif")) << r.what;
    }
    std::filesystem::remove(Path("huffman.cod"));
    EXPECT_EQ(TagCvtFax(dir_).State(), -1);
}

TEST_F(FaxCoderTest, RowThatCannotEndOnAByteIsLeftOut) {
    // A 13-bit end of line: no row can end on a byte boundary.
    std::string t = Get("huffman.cod");
    const size_t eol = RecAt(int(Le(t, 0, 2)));
    // Sets the low byte of the end-of-line bit count.
    t[eol + 2] = 13;
    Put("huffman.cod", t);
    TagCvtFax cvt(dir_);
    FaxFile f = cvt.Open(Path("odd.fax"));
    ASSERT_TRUE(f);
    EXPECT_EQ(cvt.EncodeRow(nullptr, 0, f.get()), 5);
    EXPECT_EQ(cvt.Rows(), 0);
    ASSERT_TRUE(cvt.Close(std::move(f)));
    // Just the header, the opening end of line and the closing nine bytes remain; the white row
    // that Close gives an empty page is missing too.
    EXPECT_EQ(Get("odd.fax").size(), 2048u + 2 + 9);
}

}  // namespace
