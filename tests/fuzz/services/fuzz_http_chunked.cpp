// The first byte picks a piece size and (its top bit) the strict reading of requests; the rest
// is a chunked body. Whole and in pieces, the decoder must agree, keep its cap and never crash.
#include "HttpChunked.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
int Decode(const uint8_t* data, size_t size, size_t piece, bool strict, std::string& body) {
    ChunkDecoder d(4096, strict);
    int r = 0;
    for (size_t i = 0; i < size && r == 0; i += piece) {
        size_t n = size - i < piece ? size - i : piece;
        r = d.Feed(reinterpret_cast<const char*>(data + i), n);
    }
    body = d.Body();
    return r;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string a, b;
    const bool strict = (data[0] & 0x80) != 0;
    int ra = Decode(data + 1, size - 1, size, strict, a);
    int rb = Decode(data + 1, size - 1, 1 + data[0] % 16, strict, b);
    if (ra != rb || a != b || a.size() > 4096) std::abort();
    return 0;
}
