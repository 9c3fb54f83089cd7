#include "SdpStreams.h"

namespace {

// The blank-separated words of one line.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const size_t from = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > from) out.push_back(line.substr(from, i - from));
    }
    return out;
}

// A port as written ("<port>" or "<port>/<count>"); -1 when it is no number up to 65535.
long ReadPort(const std::string& word) {
    const size_t slash = word.find('/');
    const std::string digits = word.substr(0, slash);
    if (digits.empty() || digits.size() > 5) return -1;
    long v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v > 65535 ? -1 : v;
}

}  // namespace

std::vector<TagSdpStream> ReadSdpStreams(const std::string& sdp) {
    std::vector<TagSdpStream> out;
    for (size_t pos = 0; pos < sdp.size();) {
        size_t eol = sdp.find('\n', pos);
        if (eol == std::string::npos) eol = sdp.size();
        if (sdp.compare(pos, 2, "m=") == 0) {
            if (!out.empty()) out.back().end = pos;
            std::string line = sdp.substr(pos + 2, eol - pos - 2);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const auto w = Words(line);
            TagSdpStream s;
            s.begin = pos;
            s.end = sdp.size();
            if (!w.empty()) s.media = w[0];
            s.port = w.size() > 1 ? ReadPort(w[1]) : -1;
            if (w.size() > 2) s.proto = w[2];
            for (size_t i = 3; i < w.size(); ++i) s.formats += (i > 3 ? " " : "") + w[i];
            out.push_back(std::move(s));
        }
        pos = eol + 1;
    }
    return out;
}

int CheckSdpText(const std::string& sdp) {
    for (unsigned char c : sdp)
        if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7F) return kSdpNotText;
    if (sdp.compare(0, 2, "v=") != 0) return kSdpNotText;
    // RFC 8866 §5.1: the version is 0 (proto-version = "v=" 1*DIGIT, §9); a text of any other
    // version is SDP the stack cannot read.
    size_t digits = 2;
    while (digits < sdp.size() && sdp[digits] >= '0' && sdp[digits] <= '9') ++digits;
    if (digits == 2) return kSdpNotText;
    if (sdp.find_first_not_of('0', 2) < digits) return kSdpUnreadable;
    if (sdp.size() > kMaxSdpText) return kSdpUnreadable;
    const auto streams = ReadSdpStreams(sdp);
    if (streams.size() > kMaxSdpStreams) return kSdpUnreadable;
    for (const auto& s : streams)
        if (s.media.empty() || s.port < 0 || s.proto.empty() || s.formats.empty()) return kSdpUnreadable;
    return 0;
}

int SdpRefusalStatus(int answerResult) { return answerResult == kSdpNotText ? 400 : 488; }
