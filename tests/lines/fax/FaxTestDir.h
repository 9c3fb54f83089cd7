// A scratch folder per fax test with the generated code table and small fixture fonts whose
// glyphs tell where they came from: the single-byte glyph of byte b has every row b (blank for
// ' '), GB2312 glyph i of "hzk16" has every row i, of "hzk16f" every row 0xFFFF - i.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

class FaxTestDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/hbfax.XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::filesystem::copy_file(std::string(HB_FAX_TABLE_DIR) + "/huffman.cod", Path("huffman.cod"));
        std::string asc;
        for (int b = 0; b < 256; ++b) asc.append(16, b == ' ' ? '\0' : char(b));
        Put("asc16", asc);
        Put("hzk16", HzFont(94 * 94, false));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static std::string HzFont(int glyphs, bool inverted) {
        std::string f;
        for (int i = 0; i < glyphs; ++i) {
            const int v = inverted ? 0xFFFF - i : i;
            for (int r = 0; r < 16; ++r) f += char(v >> 8), f += char(v);
        }
        return f;
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Put(const std::string& name, const std::string& data) const {
        std::ofstream(Path(name), std::ios::binary) << data;
    }
    std::string Get(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }
    static uint32_t Le(const std::string& d, size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | uint8_t(d.at(at + i));
        return v;
    }
    // The value of a TIFF field of the first directory (first value of a SHORT or LONG field).
    static uint32_t TiffField(const std::string& d, uint16_t tag) {
        const uint32_t ifd = Le(d, 4, 4);
        for (uint32_t i = 0, n = Le(d, ifd, 2); i < n; ++i) {
            const size_t e = ifd + 2 + 12 * i;
            if (Le(d, e, 2) == tag) return Le(d, e + 8, Le(d, e + 2, 2) == 3 ? 2 : 4);
        }
        ADD_FAILURE() << "no TIFF field " << tag;
        return 0;
    }

    std::string dir_;
};
