// The file-transfer SDP reader: attributes, paths, file selectors, and offers and answers read
// into sessions. Whatever the peer wrote, our answer keeps one line per attribute.
#include <cstddef>
#include <cstdint>
#include <string>

#include "MsrpCtrl.h"
#include "MsrpLog.h"
#include "MsrpNames.h"
#include "MsrpSdp.h"
#include "MsrpSession.h"

namespace {

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // No listener, no workers: only the settings the texts use. The save folder does not exist,
    // so no file is ever created.
    static msrp::MsrpCtrl* ctrl = [] {
        msrp::SetMsrpLogDir("/dev/null/none");
        return new msrp::MsrpCtrl(0, "127.0.0.1", 7654, "/nonexistent/msrp-fuzz/", 2);
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);

    auto attrs = msrp::ParseSdpAttributes(text);
    for (const auto& [name, value] : attrs)
        if (name.size() > msrp::kSdpAttrMax || value.size() > msrp::kSdpAttrMax) __builtin_trap();
    msrp::MsrpPathParts p = msrp::ParseMsrpPath(text);
    if (p.port < 0 || p.port > 65535) __builtin_trap();
    msrp::FileSelector fs = msrp::ParseFileSelector(text);
    if (fs.size < 0) __builtin_trap();
    (void)msrp::GetMimeType(fs.name);
    (void)msrp::AnswerTransferId(text);

    for (bool byId : {false, true}) {
        msrp::MsrpSession recv(*ctrl);
        if (!msrp::MakeRecvSession(recv, text, byId)) continue;
        const std::string& answer = recv.localSdp;
        for (size_t i = 0; i < answer.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(answer[i]);
            if (c == '\r' && i + 1 < answer.size() && answer[i + 1] == '\n') {
                ++i;
                continue;
            }
            if (c < 0x20 || c == 0x7F) __builtin_trap();
        }
        if (Count(answer, "\r\na=path:") != 1 || Count(answer, "\r\na=") != 6) __builtin_trap();
        // The save path stays inside the save folder.
        const std::string& dir = ctrl->SaveDir();
        if (recv.path.compare(0, dir.size(), dir) != 0) __builtin_trap();
        std::string rest = recv.path.substr(dir.size());
        std::string safe;
        if (!msrp::SafeFileName(rest, safe) || safe != rest) __builtin_trap();
    }
    msrp::MsrpSession send(*ctrl);
    send.kind = msrp::kKindSend;
    if (msrp::ParsePeerSdp(send, text) && msrp::HasControlByte(send.PeerPath())) __builtin_trap();
    return 0;
}
