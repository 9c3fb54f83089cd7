// The MSRP message parser over arbitrary bytes: parsed whole, and fed to a connection in pieces
// of varying sizes as reads would deliver them; both must hand out the same messages.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "MsrpConn.h"
#include "MsrpLog.h"
#include "MsrpMessage.h"

namespace {

struct Seen {
    char flag;
    std::string tid;
    int status;
    bool bad;
    std::string body;
    bool operator==(const Seen&) const = default;
};

Seen Take(const msrp::MsrpMessage& m, char flag) {
    return Seen{flag, m.tid, m.status, m.badRequest, std::string(m.body.data(), m.bodyLen)};
}

// A response never carries a control byte other than its CR LF line ends.
void CheckResponse(const msrp::MsrpMessage& m) {
    const std::string r = msrp::MakeResponse(m, 400, "Bad Request");
    for (size_t i = 0; i < r.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(r[i]);
        if (c == '\r' && i + 1 < r.size() && r[i + 1] == '\n') {
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F) __builtin_trap();
    }
}

void CheckMessage(const msrp::MsrpMessage& m, size_t consumed, size_t len) {
    if (consumed == 0 || consumed > len) __builtin_trap();
    if (static_cast<int64_t>(m.bodyLen) > msrp::kMaxBodyLen) __builtin_trap();
    if (m.bodyLen > 0 && (m.badRequest || m.rangeLast - m.rangeFirst + 1 !=
                                              static_cast<int64_t>(m.bodyLen)))
        __builtin_trap();
    CheckResponse(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool init = [] {
        msrp::SetMsrpLogDir("/dev/null/none");  // log lines are dropped, not written
        return true;
    }();
    (void)init;
    if (size < 1) return 0;
    const unsigned step = data[0];  // shapes the read sizes
    const char* buf = reinterpret_cast<const char*>(data + 1);
    const size_t len = size - 1;

    std::vector<Seen> whole;
    msrp::MsrpMessage m;
    for (size_t at = 0; at < len;) {
        size_t consumed = 0;
        char flag = msrp::ParseMsrpMessage(buf + at, len - at, m, consumed);
        if (!flag) break;
        CheckMessage(m, consumed, len - at);
        whole.push_back(Take(m, flag));
        at += consumed;
    }

    std::vector<Seen> split;
    msrp::MsrpConn conn(-1);
    uint32_t rng = step * 2654435761u + 1;
    for (size_t at = 0; at < len;) {
        rng = rng * 1103515245u + 12345u;
        size_t n = 1 + (rng >> 16) % (step % 7 == 0 ? 4096 : 1 + step);
        if (n > len - at) n = len - at;
        if (!conn.Append(buf + at, n)) __builtin_trap();  // inputs stay below one buffer
        at += n;
        for (char flag; (flag = conn.GetData(m, nullptr)) != 0;) split.push_back(Take(m, flag));
    }
    if (split != whole) __builtin_trap();
    return 0;
}
