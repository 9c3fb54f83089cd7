/*
 * Packs the fonts one after another into a single zero-filled block of memory and draws a text
 * line from them into a raster. The constructor loads the fonts and sets the state; DrawText then
 * picks the double-byte font, walks the text and hands each glyph it finds to DrawGlyph. The
 * raster is cleared on every DrawText, so its rows must be used before the next line is drawn.
 */
#include "FaxFonts.h"

#include "FaxCoder.h"

#include <algorithm>
#include <cstring>

DrawMem::DrawMem(const std::string& dir, Big5ToGbk big5) : big5_(std::move(big5)), mem_(kFontMemory, 0) {
    const bool asc = LoadFont(dir, "asc16", asc_);
    const bool hz = LoadFont(dir, "hzk16", hz_);
    LoadFont(dir, "hzk16f", hzf_);
    state_ = asc && hz ? 0 : -1;
}

bool DrawMem::LoadFont(const std::string& dir, const char* name, Font& f) {
    FaxFile in(std::fopen(FaxTablePath(dir, name).c_str(), "rb"));
    if (!in) return false;
    f.offset = used_;
    size_t got;
    while (used_ < mem_.size() &&
           (got = std::fread(&mem_[used_], 1, std::min<size_t>(1024, mem_.size() - used_), in.get())) > 0)
        used_ += got;
    f.size = used_ - f.offset;
    return true;
}

const uint8_t* DrawMem::Glyph(const Font& f, size_t index, size_t glyphBytes) const {
    // The whole glyph must fit: in a 64-byte font of 32-byte glyphs, index 1 passes and index 2
    // gives null.
    if ((index + 1) * glyphBytes > f.size) return nullptr;
    return &mem_[f.offset + index * glyphBytes];
}

void DrawMem::DrawGlyph(const uint8_t* glyph, int bytesPerRow, int x) {
    if (!glyph) return;
    for (int r = 0; r < kRasterRows; ++r) {
        uint8_t* out = &raster_[size_t(r) * kRowBytes];
        for (int i = 0; i < 8 * bytesPerRow; ++i) {
            if (!((glyph[r * bytesPerRow + i / 8] >> (7 - i % 8)) & 1)) continue;
            // Each source dot sets two raster dots: with x = 40, dot 3 sets dots 46 and 47, the
            // bits 0x02 and 0x01 of byte 5.
            for (int d = x + 2 * i; d < x + 2 * i + 2; ++d)
                if (d >= 0 && d < kWidth) out[d / 8] |= uint8_t(0x80 >> (d % 8));
        }
    }
}

int DrawMem::DrawText(std::string_view text, int x, int row, long pageOffset) {
    std::string converted;
    const Font* hz = &hz_;
    if (big5_ && big5_(text, converted)) {
        text = converted;
        if (hzf_.size) hz = &hzf_;
    }
    raster_.fill(0);
    x += leftMargin_;
    int lead = -1;
    for (unsigned char b : text) {
        if (b <= 0xA0) {
            if (x < kWidth) DrawGlyph(Glyph(asc_, b, 16), 1, x);
            x += 16;
        } else if (lead < 0) {
            lead = b;
        } else {
            // Both bytes are above 0xA0; positions past the 94 x 94 table have no glyph.
            const int hi = lead - 0xA1, lo = b - 0xA1;
            // Glyphs lie in rows of 94: the bytes 0xB0 0xA1 give hi 15 and lo 0, so entry 1410.
            if (x < kWidth && hi < 94 && lo < 94) DrawGlyph(Glyph(*hz, size_t(hi) * 94 + lo, 32), 2, x);
            x += 32;
            lead = -1;
        }
    }
    if (pageOffset >= 0) {
        const size_t at = size_t(pageOffset) + size_t(std::max(0, row + topMargin_)) * kRowBytes;
        if (at <= mem_.size() && raster_.size() <= mem_.size() - at)
            std::memcpy(&mem_[at], raster_.data(), raster_.size());
    }
    lastX_ = x;
    lastRow_ = row;
    return x;
}
