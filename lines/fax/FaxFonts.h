// The fax renderer's bitmap fonts and its line raster: a text line drawn with 8 x 16 single-byte
// glyphs ("asc16") and 16 x 16 GB2312 glyphs ("hzk16", or "hzk16f" for text that was Big5),
// every glyph doubled across, into 16 dot rows 1728 dots wide.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Tells whether a text is Big5 and gives its simplified GBK form: true (and gbk filled) for a
// Big5 text, false for any other.
using Big5ToGbk = std::function<bool(std::string_view text, std::string& gbk)>;

class DrawMem {
public:
    static constexpr size_t kFontMemory = 1u << 20;
    static constexpr int kWidth = 1728;
    static constexpr int kRowBytes = kWidth / 8;
    static constexpr int kRasterRows = 16;

    // Loads "asc16", "hzk16" and, when present, "hzk16f" from dir. State() is 0 when the two
    // required fonts were found, -1 when not. big5 may be empty: then no text is taken as Big5.
    explicit DrawMem(const std::string& dir, Big5ToGbk big5 = {});
    int State() const { return state_; }
    bool HasBig5Font() const { return hzf_.size > 0; }

    // Clears the raster and draws text from dot x (plus the left margin); returns the x after
    // the last glyph. Dots past the row's end are cut. With pageOffset >= 0 the raster is also
    // copied into the font memory at pageOffset + (row + top margin) * 216 when it fits there.
    int DrawText(std::string_view text, int x, int row, long pageOffset);
    const uint8_t* RasterRow(int r) const { return &raster_[size_t(r) * kRowBytes]; }
    const uint8_t* Memory() const { return mem_.data(); }

private:
    struct Font {
        size_t offset = 0, size = 0;
    };
    bool LoadFont(const std::string& dir, const char* name, Font& f);
    // The glyph of a font's entry, or null when the entry lies outside what was loaded.
    const uint8_t* Glyph(const Font& f, size_t index, size_t glyphBytes) const;
    void DrawGlyph(const uint8_t* glyph, int bytesPerRow, int x);

    Big5ToGbk big5_;
    std::vector<uint8_t> mem_;
    size_t used_ = 0;
    Font asc_, hz_, hzf_;
    std::array<uint8_t, kRasterRows * kRowBytes> raster_{};
    int leftMargin_ = 0, topMargin_ = 0;
    int lastX_ = 0, lastRow_ = 0;
    int state_ = -1;
};
