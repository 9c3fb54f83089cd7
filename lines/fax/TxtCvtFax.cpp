/*
 * Runs the whole conversion inside the constructor. The code table and fonts are checked first,
 * then OpenFiles settles the encoding and opens both files, and ConvertLine repeats until it
 * returns false. UTF-16LE text is rewritten as GBK into a temporary file that replaces text_, so
 * the line loop never sees UTF-16. Rows pass from the raster in draw_ through the coder cvt_ into
 * fax_, which Close finally takes over.
 */
#include "TxtCvtFax.h"

#include "FileName.h"
#include "TextConv.h"

#include <cstdio>
#include <string_view>

namespace {

// Appends code point c as UTF-8.
void PutUtf8(uint32_t c, std::string& out) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Example: 0x4E2D becomes the three bytes E4 B8 AD.
        out += char(0xE0 | c >> 12), out += char(0x80 | (c >> 6 & 0x3F)), out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18), out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F)), out += char(0x80 | (c & 0x3F));
    }
}

// Appends the UTF-8 form of the UTF-16LE units in `in` and returns the bytes used: all of them
// at the end of the text, else all but an odd last byte or a high surrogate whose partner has not
// been read yet. An unpaired surrogate becomes '?'; an odd last byte of the text is dropped.
size_t Utf16LeToUtf8(std::string_view in, bool atEnd, std::string& out) {
    auto unit = [&](size_t i) { return uint32_t(uint8_t(in[i])) | uint32_t(uint8_t(in[i + 1])) << 8; };
    size_t i = 0;
    for (; i + 1 < in.size(); i += 2) {
        uint32_t c = unit(i);
        if (c >= 0xD800 && c < 0xDC00) {
            if (i + 3 >= in.size() && !atEnd) break;
            if (i + 3 < in.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) < 0xE000) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                // The extra step of i skips the second half.
                c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
                i += 2;
            } else {
                c = '?';
            }
        } else if (c >= 0xDC00 && c < 0xE000) {
            c = '?';
        }
        PutUtf8(c, out);
    }
    return atEnd ? in.size() : i;
}

}  // namespace

TagTxtCvtFax::Encoding TagTxtCvtFax::DetectEncoding(const uint8_t* head, size_t n) {
    // The marks must be tested before the scan below, because UTF-16 text may well hold bytes
    // 0x80..0x9F and would then be refused.
    if (n >= 2 && head[0] == 0xFF && head[1] == 0xFE) return Encoding::Utf16Le;
    if (n >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) return Encoding::Utf8;
    for (size_t i = 0; i < n; ++i)
        if (head[i] >= 0x80 && head[i] <= 0x9F) return Encoding::Refused;
    return Encoding::Gbk;
}

TagTxtCvtFax::TagTxtCvtFax(const std::string& dir, const std::string& textFile, const std::string& faxFile,
                           Big5ToGbk big5)
    : cvt_(dir), draw_(dir, std::move(big5)) {
    if (cvt_.State() != 0) {
        result_ = kNoCodeTable;
        return;
    }
    if (draw_.State() != 0) {
        result_ = kNoFont;
        return;
    }
    result_ = OpenFiles(textFile, faxFile);
    if (result_ != kDone) return;
    while (ConvertLine()) {
    }
    // Close runs even when a write failed and ended the loop; either failure turns the result into
    // kBadText.
    const bool closed = cvt_.Close(std::move(fax_));
    if (writeFailed_ || !closed) result_ = kBadText;
}

int TagTxtCvtFax::OpenFiles(const std::string& textFile, const std::string& faxFile) {
    text_.reset(std::fopen(plat::ResolvePath(textFile).c_str(), "rb"));
    if (!text_) return kBadText;
    uint8_t head[80];
    const size_t n = std::fread(head, 1, sizeof head, text_.get());
    encoding_ = DetectEncoding(head, n);
    if (encoding_ == Encoding::Utf8 || encoding_ == Encoding::Refused) return kBadText;
    if (encoding_ == Encoding::Utf16Le) {
        if (!Utf16ToTempFile()) return kBadText;
    } else if (std::fseek(text_.get(), 0, SEEK_SET) != 0) {
        return kBadText;
    }
    // The fax file is created last, so a text that cannot be opened or is refused does not create
    // one.
    fax_ = cvt_.Open(faxFile);
    return fax_ ? kDone : kBadText;
}

// The text after its byte-order mark, as GBK in an unnamed temporary file, which is then read as
// the text and goes away when it is closed.
bool TagTxtCvtFax::Utf16ToTempFile() {
    FaxFile tmp(std::tmpfile());
    if (!tmp || std::fseek(text_.get(), 2, SEEK_SET) != 0) return false;
    std::string units, utf8;
    char buf[65536];
    for (bool atEnd = false; !atEnd;) {
        const size_t got = std::fread(buf, 1, sizeof buf, text_.get());
        // A short read marks the end. Text of exactly 65536 bytes therefore takes a second pass
        // that reads nothing but flushes what is left in units.
        atEnd = got < sizeof buf;
        units.append(buf, got);
        utf8.clear();
        // Unused bytes stay at the front of units and are joined by the next block, so a character
        // split between two reads is still converted whole.
        units.erase(0, Utf16LeToUtf8(units, atEnd, utf8));
        const std::string gbk = plat::Utf8ToGbk(utf8);
        if (std::fwrite(gbk.data(), 1, gbk.size(), tmp.get()) != gbk.size()) return false;
    }
    // A read error also gives a short read, so ferror has to tell it from the real end of the
    // text.
    if (std::ferror(text_.get()) || std::fseek(tmp.get(), 0, SEEK_SET) != 0) return false;
    text_ = std::move(tmp);
    return true;
}

bool TagTxtCvtFax::ConvertLine() {
    std::string raw;
    int c = 0;
    bool lineEnd = false;
    // A longer line goes on in the next call: 300 bytes are drawn as one line of 215 and one of
    // 85.
    while (raw.size() < kLineBytes && (c = std::getc(text_.get())) != EOF) {
        if (c == '\n') {
            lineEnd = true;
            break;
        }
        raw += char(c);
    }
    // An empty line still counts as a line; only the end of the file without any bytes stops the
    // loop.
    if (raw.empty() && !lineEnd) return false;
    if (lineEnd && !raw.empty() && raw.back() == '\r') raw.pop_back();

    std::string line(5, ' ');
    for (char ch : raw) {
        if (ch == '\t')
            line += "    ";
        else
            line += ch;
        if (line.size() >= kDrawnBytes) break;
    }
    // A tab adds four spaces at once, so a line of 216 bytes can grow to 220 before it is cut to
    // 217.
    line.resize(std::min(line.size(), kDrawnBytes));
    draw_.DrawText(line, 40, 0, -1);
    for (int r = 0; r < DrawMem::kRasterRows; ++r)
        if (cvt_.EncodeRow(draw_.RasterRow(r), DrawMem::kRowBytes, fax_.get()) < 0) writeFailed_ = true;
    if (cvt_.EncodeRow(nullptr, 0, fax_.get()) < 0) writeFailed_ = true;
    return !writeFailed_;
}
