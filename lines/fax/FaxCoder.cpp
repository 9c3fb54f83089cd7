/*
 * Turns rows of black and white dots into run-length coded fax data and writes them to a TIFF or a
 * raw file. The constructor loads the code table, and without it Open and EncodeRow refuse to
 * work. Open writes a provisional header, EncodeRow appends one coded row per call, and Close adds
 * the closing sequence and then fills in the header, because the data length and row count are
 * known only then. The file kind, row count and write failure live in the coder and are reset by
 * Open, so one coder serves one open file at a time.
 */
#include "FaxCoder.h"

#include "FileName.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// A record holds 2 bytes that Load does not use, the white and black code lengths as 16-bit
// numbers at 2 and 4, and the code bits, one per byte, from 6 for white and from 22 for black.
constexpr int kRecBytes = 38;
// Runs of up to 1728 dots need the terminating codes 0..63 and the make-up codes up to 27 * 64.
constexpr int kMinRecords = 64 + TagCvtFax::kWidth / 64;
// A coded row (fill bits and end of line included) takes at least this many bits.
constexpr size_t kMinRowBits = 180;

void Le16(uint8_t* p, unsigned v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
unsigned Rd16(const uint8_t* p) { return p[0] | (p[1] << 8); }

bool WriteAll(std::FILE* f, const void* p, size_t n) { return std::fwrite(p, 1, n, f) == n; }

// The text may stand anywhere in the name, so "a.tiff" and "a.tif.bak" both count as TIFF.
bool IsTiffName(const std::string& name) {
    std::string up(name);
    for (char& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
    return up.find(".TIF") != std::string::npos;
}

}  // namespace

std::string FaxTablePath(const std::string& dir, const char* name) {
    std::string path = dir;
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '/';
    return plat::ResolvePath(path + name);
}

// The bits of one coded row, packed lowest bit of a byte first, in the coder's row buffer.
class TagCvtFax::BitSink {
public:
    // The buffer is reused from row to row and must be zeroed, because Put sets bits but never
    // clears them.
    explicit BitSink(std::vector<uint8_t>& bytes) : bytes_(bytes) { bytes_.assign(bytes_.size(), 0); }
    void Put(const Code& c) {
        for (int i = 0; i < c.bits; ++i) {
            if (pos_ / 8 >= bytes_.size()) bytes_.resize(bytes_.size() + 256, 0);
            if (c.v[i]) bytes_[pos_ / 8] |= uint8_t(1u << (pos_ % 8));
            ++pos_;
        }
    }
    // The skipped bits stay 0 and serve as fill; the buffer grows here too, so that Data() covers
    // them.
    void Skip(size_t n) {
        pos_ += n;
        if ((pos_ + 7) / 8 > bytes_.size()) bytes_.resize((pos_ + 7) / 8 + 256, 0);
    }
    size_t Pos() const { return pos_; }
    const uint8_t* Data() const { return bytes_.data(); }

private:
    std::vector<uint8_t>& bytes_;
    size_t pos_ = 0;
};

TagCvtFax::TagCvtFax(const std::string& dir) { state_ = Load(FaxTablePath(dir, "huffman.cod")) ? 0 : -1; }

bool TagCvtFax::Load(const std::string& path) {
    FaxFile f(std::fopen(path.c_str(), "rb"));
    if (!f) return false;
    uint8_t head[2];
    if (std::fread(head, 1, 2, f.get()) != 2) return false;
    const unsigned n = Rd16(head);
    if (n < kMinRecords) return false;
    // One record more than n is read: the last one holds the end-of-line code in its white part.
    std::vector<uint8_t> recs((n + 1) * size_t(kRecBytes));
    if (std::fread(recs.data(), 1, recs.size(), f.get()) != recs.size()) return false;
    auto code = [](const uint8_t* bitsField, const uint8_t* v, Code& out) {
        unsigned bits = Rd16(bitsField);
        if (bits > sizeof out.v) return false;
        out.bits = uint8_t(bits);
        for (unsigned i = 0; i < bits; ++i) out.v[i] = v[i] ? 1 : 0;
        return true;
    };
    table_.assign(n, Rec{});
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t* r = &recs[i * size_t(kRecBytes)];
        if (!code(r + 2, r + 6, table_[i].white) || !code(r + 4, r + 22, table_[i].black)) return false;
    }
    const uint8_t* e = &recs[n * size_t(kRecBytes)];
    return code(e + 2, e + 6, eol_);
}

FaxFile TagCvtFax::Open(const std::string& name) {
    if (state_ != 0) return nullptr;
    FaxFile f(std::fopen(plat::ResolvePath(name).c_str(), "wb+"));
    if (!f) return nullptr;
    tiff_ = IsTiffName(name);
    rows_ = 0;
    writeFailed_ = false;
    // The zeros reserve the header's space, so the coded data starts at its final offset and Close
    // can write the header in place.
    std::vector<uint8_t> head(tiff_ ? kTiffDataOffset : kRawDataOffset, 0);
    if (tiff_) {
        std::memcpy(head.data(), "II", 2);
        Le16(&head[2], 42);
        Le32(&head[4], 24);
        Le32(&head[8], 204), Le32(&head[12], 1), Le32(&head[16], 196), Le32(&head[20], 1);
    }
    static const uint8_t kFirstEol[2] = {0x00, 0x80};
    if (!WriteAll(f.get(), head.data(), head.size()) || !WriteAll(f.get(), kFirstEol, 2)) return nullptr;
    return f;
}

// Run must lie within 0..kWidth. A run of 200 gives record 66 (63 + 3) and then record 8; the
// longest, 1728, gives record 90 and then 0. The second code is written even for 0, as it ends the
// run.
void TagCvtFax::PutRun(BitSink& out, int run, bool black) const {
    auto put = [&](int rec) { out.Put(black ? table_[rec].black : table_[rec].white); };
    if (run >= 64) {
        put(63 + run / 64);
        run %= 64;
    }
    put(run);
}

int TagCvtFax::EncodeRow(const uint8_t* row, size_t count, std::FILE* f) {
    if (state_ != 0 || !f) return -1;
    uint8_t dots[kRowBytes] = {};
    // A short row is filled up with white and a long one is cut; a null row is all white.
    if (row && count) std::memcpy(dots, row, std::min<size_t>(count, kRowBytes));
    BitSink out(rowBits_);
    bool black = false;
    int run = 0;
    for (int i = 0; i < kWidth;) {
        if (i % 8 == 0 && dots[i / 8] == (black ? 0xFF : 0x00)) {
            run += 8, i += 8;  // a whole byte of the run's colour
            continue;
        }
        const bool dot = (dots[i / 8] >> (7 - i % 8)) & 1;
        if (dot != black) {
            // Rows begin with a white run, so one that starts with a black dot first gets a white
            // run of 0.
            PutRun(out, run, black);
            black = dot;
            run = 0;
        }
        ++run, ++i;
    }
    // The loop writes a run only when the colour changes, so the last one is still pending here.
    PutRun(out, run, black);
    // Fill so that a 12-bit end of line ends on a byte boundary, and up to the least row length.
    out.Skip((12 - out.Pos() % 8) % 8);
    while (out.Pos() < kMinRowBits) out.Skip(8);
    out.Put(eol_);
    // The fill above leaves 4 bits over a whole byte: from 181 bits it goes to 188, and a 12-bit
    // code makes 200, or 25 bytes. A loaded code of unsuitable length ends up here, and the row is
    // neither written nor counted.
    if (out.Pos() % 8) return 5;
    if (!WriteAll(f, out.Data(), out.Pos() / 8)) {
        // Remembered so that Close fails even if the caller ignored this result.
        writeFailed_ = true;
        return -1;
    }
    ++rows_;
    return 0;
}

bool TagCvtFax::Close(FaxFile f) {
    if (!f) return false;
    // A file without rows gets one white row.
    if (rows_ == 0) EncodeRow(nullptr, 0, f.get());
    static const uint8_t kRtc[9] = {0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80};
    bool ok = !writeFailed_ && WriteAll(f.get(), kRtc, sizeof kRtc) && std::fseek(f.get(), 0, SEEK_END) == 0;
    const long length = ok ? std::ftell(f.get()) : -1;
    ok = ok && length > 0 && (tiff_ ? WriteTiffHeader(f.get(), length) : WriteRawHeader(f.get(), length));
    // The file is closed even after an earlier failure, and the result of fclose counts because
    // buffered data may be written only then.
    return std::fclose(f.release()) == 0 && ok;
}

bool TagCvtFax::WriteTiffHeader(std::FILE* f, long length) const {
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    const uint32_t rows = uint32_t(rows_);
    // TIFF wants the entries in ascending tag order. All rows form one strip, so tags 257 and 278
    // agree. Tag 266 states the lowest-bit-first packing of BitSink, and tag 292 the fill bits
    // before each end of line. The resolutions are found at offsets 8 and 16, where Open put them.
    const Entry entries[16] = {
        {254, 4, 1, 2},      {256, 4, 1, kWidth},  {257, 4, 1, rows},   {258, 3, 1, 1},
        {259, 3, 1, 3},      {262, 3, 1, 0},       {266, 3, 1, 2},      {273, 4, 1, uint32_t(kTiffDataOffset)},
        {277, 3, 1, 1},      {278, 4, 1, rows},    {279, 4, 1, uint32_t(length - kTiffDataOffset)},
        {282, 5, 1, 8},      {283, 5, 1, 16},      {292, 4, 1, 4},      {296, 3, 1, 2},
        {297, 3, 2, 1},  // page 1 of 0: the two shorts 1 and 0 in the value field
    };
    // The directory and the second pair of resolutions take 214 bytes from offset 24, so
    // kTiffDataOffset must be at least 238.
    uint8_t dir[kTiffDataOffset - 24] = {};
    Le16(dir, 16);
    for (int i = 0; i < 16; ++i) {
        uint8_t* p = dir + 2 + 12 * i;
        Le16(p, entries[i].tag);
        Le16(p + 2, entries[i].type);
        Le32(p + 4, entries[i].count);
        Le32(p + 8, entries[i].value);
    }
    // The next-directory offset (0) at 194, then the resolutions again.
    Le32(dir + 198, 204), Le32(dir + 202, 1), Le32(dir + 206, 196), Le32(dir + 210, 1);
    return std::fseek(f, 24, SEEK_SET) == 0 && WriteAll(f, dir, sizeof dir);
}

bool TagCvtFax::WriteRawHeader(std::FILE* f, long length) const {
    uint8_t head[32] = {'B', 'I', 'T', ' ', ' ', 'F', 'A', 'X', 0x30, 0x01};
    Le32(head + 16, 0);
    // The length counts everything after the header, including the first end of line and the
    // closing sequence.
    Le32(head + 20, uint32_t(length - kRawDataOffset));
    Le32(head + 24, uint32_t(kRawDataOffset));
    Le32(head + 28, 0);
    return std::fseek(f, 0, SEEK_SET) == 0 && WriteAll(f, head, sizeof head);
}
