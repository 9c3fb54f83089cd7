#include "SdpBody.h"

#include <cctype>

#include "SipMsg.h"

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    const size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The media type of a part's header block ("" when it names none), lower case, no parameters.
std::string PartType(const std::string& headers) {
    for (size_t pos = 0; pos < headers.size();) {
        size_t eol = headers.find("\r\n", pos);
        if (eol == std::string::npos) eol = headers.size();
        const std::string line = headers.substr(pos, eol - pos);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            const std::string name = Lower(Trim(line.substr(0, colon)));
            if (name == "content-type" || name == "c") {
                const std::string value = line.substr(colon + 1);
                return Lower(Trim(value.substr(0, value.find(';'))));
            }
        }
        pos = eol + 2;
    }
    return std::string();
}

}  // namespace

std::string SdpPartOf(const std::string& body, const std::string& boundary) {
    if (boundary.empty()) return std::string();
    // RFC 2046 §5.1.1: each delimiter is CRLF "--" boundary; the first may open the body.
    const std::string dash = "--" + boundary;
    size_t at = body.compare(0, dash.size(), dash) == 0 ? 0 : body.find("\r\n" + dash);
    if (at == std::string::npos) return std::string();
    if (at != 0) at += 2;
    for (;;) {
        size_t pos = at + dash.size();
        if (body.compare(pos, 2, "--") == 0) return std::string();   // the close delimiter
        const size_t lineEnd = body.find("\r\n", pos);
        if (lineEnd == std::string::npos) return std::string();
        const size_t next = body.find("\r\n" + dash, lineEnd);
        const size_t partEnd = next == std::string::npos ? body.size() : next;
        const std::string part = body.substr(lineEnd + 2, partEnd - lineEnd - 2);
        // A part opens with its header lines and a blank line; without headers it is text/plain.
        const size_t blank = part.compare(0, 2, "\r\n") == 0 ? 0 : part.find("\r\n\r\n");
        if (blank != std::string::npos) {
            const std::string headers = part.substr(0, blank);
            const size_t contentAt = blank == 0 ? 2 : blank + 4;
            if (PartType(headers) == "application/sdp") return part.substr(contentAt);
        }
        if (next == std::string::npos) return std::string();
        at = next + 2;
    }
}

std::string SdpBodyOf(const TagSipMsg& msg) {
    if (!msg.HasBody()) return std::string();
    const std::string raw = msg.fields.GetRaw("Content-Type");
    const std::string type = Lower(Trim(raw.substr(0, raw.find(';'))));
    if (type.compare(0, 10, "multipart/") != 0) return msg.Body();
    // The boundary parameter (RFC 2045 §5.1: its name in any case, its value maybe quoted).
    std::string boundary;
    for (size_t semi = raw.find(';'); semi != std::string::npos; semi = raw.find(';', semi + 1)) {
        const std::string param = Trim(raw.substr(semi + 1, raw.find(';', semi + 1) - semi - 1));
        const size_t eq = param.find('=');
        if (eq != std::string::npos && Lower(Trim(param.substr(0, eq))) == "boundary")
            boundary = Trim(param.substr(eq + 1));
    }
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
        boundary = boundary.substr(1, boundary.size() - 2);
    return SdpPartOf(msg.Body(), boundary);
}
