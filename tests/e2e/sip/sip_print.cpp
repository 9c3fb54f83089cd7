// Test tool: parses each SIP message file given and writes the printed message next to the
// output prefix (OUTDIR/<name>). Exit 1 when a message is not valid.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "SipMsg.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: sip_print OUTDIR FILE...\n");
        return 2;
    }
    int rc = 0;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        TagSipMsg m(text.data(), int(text.size()));
        if (!m.valid) {
            std::fprintf(stderr, "invalid: %s\n", argv[i]);
            rc = 1;
        }
        std::ofstream out(std::filesystem::path(argv[1]) / std::filesystem::path(argv[i]).filename(),
                          std::ios::binary);
        out << m.Print();
    }
    return rc;
}
