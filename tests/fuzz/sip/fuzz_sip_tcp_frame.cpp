// The TCP stream framer fed a byte stream in reads of fuzzed sizes: every frame it hands on is
// one whole message of its own header's length, and nothing it holds outgrows the stream limit.
// A refused stream's 513 answer, when it gets one, is a whole response.
#include <cstddef>
#include <cstdint>
#include <string>

#include "SipMsg.h"
#include "TcpFramer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte sets the read size (1 to 256 bytes).
    const size_t piece = size_t(data[0]) + 1;
    const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string buf, msg;
    for (size_t pos = 0; pos < stream.size(); pos += piece) {
        buf.append(stream, pos, piece);
        for (;;) {
            bool pong = false;
            const int r = tcpframe::CutFrame(buf, msg, pong);
            if (r == tcpframe::kBad) {   // the connection would be closed
                TagStackInfo st;
                st.localIp = "127.0.0.1";
                const std::string answer = tcpframe::TooLargeAnswer(buf, st);
                if (!answer.empty()) {
                    const TagSipMsg m(answer.data(), int(answer.size()));
                    if (!m.valid || m.statusCode != 513) __builtin_trap();
                }
                return 0;
            }
            if (r == tcpframe::kNeedMore) break;
            if (r < 5 || size_t(r) != msg.size() || msg.size() > tcpframe::kStreamMax)
                __builtin_trap();
            const size_t end = msg.find("\r\n\r\n");
            if (end == std::string::npos) __builtin_trap();
            const long body = tcpframe::ReadContentLength(msg.substr(0, end + 2));
            if (body < 0 || end + 4 + size_t(body) != msg.size()) __builtin_trap();
        }
        if (buf.size() > tcpframe::kStreamMax + piece) __builtin_trap();
    }
    return 0;
}
