// The text-to-fax converter on fuzzed text files: a text is refused exactly when its first
// bytes say so; an accepted one gives a page of 17 rows a line (one white row when empty) whose
// TIFF directory matches the file, and nothing is left beside the text file.
#include "TxtCvtFax.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string& WorkDir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/hbfaxfuzz.XXXXXX";
        const char* d = mkdtemp(tmpl);
        if (!d) std::abort();
        return std::string(d);
    }();
    return dir;
}

uint32_t Le32(const std::string& d, size_t at) {
    return uint8_t(d[at]) | uint8_t(d[at + 1]) << 8 | uint8_t(d[at + 2]) << 16 | uint32_t(uint8_t(d[at + 3])) << 24;
}

std::string ReadAll(const std::string& path) {
    std::string out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = WorkDir() + "/in.txt";
    const bool tiff = size % 2 == 0;
    const std::string fax = WorkDir() + (tiff ? "/out.tif" : "/out.fax");
    std::remove(fax.c_str());
    if (std::FILE* f = std::fopen(text.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        std::abort();
    }
    const int result = TagTxtCvtFax(HB_FAX_TABLE_DIR, text, fax).Result();
    const auto enc = TagTxtCvtFax::DetectEncoding(data, size < 80 ? size : 80);
    const bool refused = enc == TagTxtCvtFax::Encoding::Utf8 || enc == TagTxtCvtFax::Encoding::Refused;
    if (result != (refused ? -3 : 0)) std::abort();
    struct stat st;
    if (stat((text + ".tmp").c_str(), &st) == 0) std::abort();
    if (refused) return 0;
    const std::string page = ReadAll(fax);
    if (tiff) {
        if (page.size() < 238 + 2 + 24 + 9 || page.compare(0, 4, std::string("II*\0", 4)) != 0) std::abort();
        const uint32_t rows = Le32(page, 24 + 2 + 12 * 2 + 8);
        if (rows == 0 || (rows != 1 && rows % 17 != 0)) std::abort();
        if (Le32(page, 24 + 2 + 12 * 10 + 8) != page.size() - 238) std::abort();
    } else if (page.size() < 2048 + 2 + 24 + 9 || Le32(page, 20) != page.size() - 2048) {
        std::abort();
    }
    return 0;
}
