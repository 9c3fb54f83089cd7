// The fax page coder: dot rows 1728 wide coded with the one-dimensional Modified Huffman code of
// T.4 into a single-page TIFF file (Group 3, fill order 2) or a raw fax file with a 2048-byte
// header. The run-length codes come from the table file "huffman.cod".
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FaxFile = std::unique_ptr<std::FILE, FileCloser>;

// A table file's name in a table folder (a separator is put between them when needed), as the
// file system knows it.
std::string FaxTablePath(const std::string& dir, const char* name);

class TagCvtFax {
public:
    static constexpr int kWidth = 1728;
    static constexpr int kRowBytes = kWidth / 8;
    static constexpr long kTiffDataOffset = 238;
    static constexpr long kRawDataOffset = 2048;

    // Loads "huffman.cod" from dir; State() is 0 when it could be read, -1 when not.
    explicit TagCvtFax(const std::string& dir);
    int State() const { return state_; }

    // Creates the fax file: TIFF when the upper-cased name holds ".TIF", else raw. Null when the
    // file cannot be created or the table is not loaded.
    FaxFile Open(const std::string& name);
    // Codes one row of count bytes (at most 216 used, missing bytes white; the leftmost dot is
    // the high bit of the first byte, 1 is black). 0 written, 5 when the coded row would not
    // end on a byte boundary (left out), -1 a write failed.
    int EncodeRow(const uint8_t* row, size_t count, std::FILE* f);
    // Ends the page (a page without rows gets one white row), writes the header and closes the
    // file. False when a write failed.
    bool Close(FaxFile f);

    int Rows() const { return rows_; }

private:
    struct Code {
        uint8_t bits = 0;
        uint8_t v[16] = {};  // one byte per bit, first bit first
    };
    struct Rec {
        Code white, black;
    };
    class BitSink;

    bool Load(const std::string& path);
    void PutRun(BitSink& out, int run, bool black) const;
    bool WriteTiffHeader(std::FILE* f, long length) const;
    bool WriteRawHeader(std::FILE* f, long length) const;

    std::vector<Rec> table_;
    Code eol_;
    std::vector<uint8_t> rowBits_ = std::vector<uint8_t>(512, 0);
    bool tiff_ = false;
    bool writeFailed_ = false;
    int rows_ = 0;
    int state_ = -1;
};
