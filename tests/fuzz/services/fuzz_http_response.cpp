// The first byte picks the message kind, a small body cap and the piece size; the rest is the
// connection's bytes. Whole and in pieces, the reader must agree, keep its bounds and never crash.
#include "HttpMessage.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
struct Result {
    int status;
    std::string header, body;
};

Result Read(HttpMessageReader::Kind kind, size_t cap, const uint8_t* data, size_t size, size_t piece) {
    HttpMessageReader r(kind, cap);
    for (size_t i = 0; i < size; i += piece) {
        size_t n = size - i < piece ? size - i : piece;
        if (r.Feed(reinterpret_cast<const char*>(data + i), n) != HttpMessageReader::kMore) break;
    }
    int s = r.Finish();
    return {s, r.Header(), r.Body()};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t ctl = data[0];
    const auto kind = static_cast<HttpMessageReader::Kind>(ctl % 3);
    const size_t cap = (ctl & 4) ? 64 : 1 << 20;
    const size_t piece = 1 + (ctl >> 3);
    Result whole = Read(kind, cap, data + 1, size - 1, size);
    Result cut = Read(kind, cap, data + 1, size - 1, piece);
    if (whole.status != cut.status || whole.header != cut.header || whole.body != cut.body) std::abort();
    if (whole.header.size() > kHttpMaxHead || whole.body.size() > cap) std::abort();
    if (!whole.header.empty() && whole.header.compare(whole.header.size() - 4, 4, "\r\n\r\n") != 0) std::abort();
    return 0;
}
