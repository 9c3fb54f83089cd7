// Text file to fax file: every text line drawn into 16 dot rows plus one white row and coded
// into one fax page (TIFF or raw, by the fax file's name).
#pragma once
#include "FaxCoder.h"
#include "FaxFonts.h"

#include <cstddef>
#include <cstdint>
#include <string>

class TagTxtCvtFax {
public:
    enum class Encoding { Gbk, Utf16Le, Utf8, Refused };
    // The result of a conversion.
    enum { kDone = 0, kNoCodeTable = -1, kNoFont = -2, kBadText = -3 };

    // Converts at once, reading the tables and fonts from dir; Result() tells how it went.
    TagTxtCvtFax(const std::string& dir, const std::string& textFile, const std::string& faxFile,
                 Big5ToGbk big5 = {});
    int Result() const { return result_; }

    // Classifies a text by its first bytes: a UTF-16LE or UTF-8 byte-order mark, any byte
    // 0x80..0x9F (refused), else GBK.
    static Encoding DetectEncoding(const uint8_t* head, size_t n);

    // Text bytes a line holds at most, and the longest drawn line (indent and tabs included).
    static constexpr size_t kLineBytes = 215;
    static constexpr size_t kDrawnBytes = 217;

private:
    int OpenFiles(const std::string& textFile, const std::string& faxFile);
    bool Utf16ToTempFile();
    // Reads, draws and codes one text line; false at the end of the text or when a write failed.
    bool ConvertLine();

    TagCvtFax cvt_;
    DrawMem draw_;
    FaxFile text_, fax_;
    Encoding encoding_ = Encoding::Gbk;
    bool writeFailed_ = false;
    int result_ = kDone;
};
