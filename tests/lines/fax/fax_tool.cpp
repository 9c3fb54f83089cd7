// Drives the fax coder for the python checks:
//   fax_tool text TABLEDIR TEXTFILE FAXFILE   converts a text file; prints the result
//   fax_tool rows TABLEDIR ROWSFILE FAXFILE   codes the 216-byte rows of a file into one page
#include "FaxCoder.h"
#include "TxtCvtFax.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: fax_tool text|rows TABLEDIR INPUT FAXFILE\n");
        return 2;
    }
    if (std::strcmp(argv[1], "text") == 0) {
        TagTxtCvtFax conv(argv[2], argv[3], argv[4]);
        std::printf("%d\n", conv.Result());
        return 0;
    }
    std::ifstream in(argv[3], std::ios::binary);
    std::vector<uint8_t> rows((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TagCvtFax cvt(argv[2]);
    FaxFile f = cvt.Open(argv[4]);
    if (!f) return 1;
    for (size_t at = 0; at + TagCvtFax::kRowBytes <= rows.size(); at += TagCvtFax::kRowBytes)
        if (cvt.EncodeRow(&rows[at], TagCvtFax::kRowBytes, f.get()) != 0) return 1;
    return cvt.Close(std::move(f)) ? 0 : 1;
}
