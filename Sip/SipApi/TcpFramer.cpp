/*
 * Finds message boundaries in a byte stream from the first empty line and the body length named
 * before it. CutFrame sizes a frame with ReadContentLength and removes it from the buffer once it
 * is complete. A refused message stays at the front of the buffer, where TooLargeAnswer reads it
 * to build a reply, so that call has to come before the buffer changes.
 */
#include "TcpFramer.h"

#include <cctype>

#include "SipMsg.h"

namespace tcpframe {

namespace {

// The name must be passed in lower case, since only the header's side is folded. The final
// comparison rejects longer names: "label" does not match "l".
bool NameIs(const std::string& head, size_t from, size_t to, const char* name) {
    size_t n = 0;
    for (; name[n]; ++n) {
        if (from + n >= to) return false;
        if (std::tolower(static_cast<unsigned char>(head[from + n])) != name[n]) return false;
    }
    return from + n == to;
}

}  // namespace

long ReadContentLength(const std::string& head) {
    size_t line = head.find('\n');   // the start line carries no header
    while (line != std::string::npos) {
        const size_t start = line + 1;
        size_t end = head.find('\n', start);
        const size_t stop = end == std::string::npos ? head.size() : end;
        const size_t colon = head.find(':', start);
        if (colon != std::string::npos && colon < stop) {
            size_t nameEnd = colon;
            while (nameEnd > start && (head[nameEnd - 1] == ' ' || head[nameEnd - 1] == '\t'))
                --nameEnd;
            if (NameIs(head, start, nameEnd, "content-length") || NameIs(head, start, nameEnd, "l")) {
                size_t p = colon + 1;
                while (p < stop && (head[p] == ' ' || head[p] == '\t')) ++p;
                long v = 0;
                size_t digits = 0;
                for (; p < stop && std::isdigit(static_cast<unsigned char>(head[p])); ++p, ++digits) {
                    v = v * 10 + (head[p] - '0');
                    // Tested after each digit, so v cannot overflow however many digits arrive;
                    // 10241 is refused at its fifth.
                    if (v > static_cast<long>(kStreamMax)) return -1;
                }
                while (p < stop && (head[p] == ' ' || head[p] == '\t' || head[p] == '\r')) ++p;
                // A missing number and trailing text, as in "12 34", are both refused.
                if (digits == 0 || p != stop) return -1;
                return v;
            }
        }
        line = end;
    }
    return 0;
}

int CutFrame(std::string& buf, std::string& msg, bool& pong) {
    msg.clear();
    for (;;) {
        size_t skip = 0;
        // Each step skips only bytes that matched, so skip never passes the end of buf, where
        // compare would throw.
        while (buf.compare(skip, 2, "\r\n") == 0) {
            if (buf.compare(skip, 4, "\r\n\r\n") == 0) {
                pong = true;
                skip += 4;
            } else {
                skip += 2;
            }
        }
        if (skip) buf.erase(0, skip);
        const size_t end = buf.find("\r\n\r\n");
        if (end == std::string::npos) return buf.size() > kStreamMax ? kBad : kNeedMore;
        const size_t headLen = end + 4;
        // end + 2 keeps the line break of the last header and leaves out the empty line.
        const long body = ReadContentLength(buf.substr(0, end + 2));
        if (body < 0 || headLen + static_cast<size_t>(body) > kStreamMax) return kBad;
        const size_t total = headLen + static_cast<size_t>(body);
        if (buf.size() < total) return kNeedMore;
        if (total < 5) {
            buf.erase(0, total);
            continue;
        }
        msg.assign(buf, 0, total);
        buf.erase(0, total);
        return static_cast<int>(total);
    }
}

std::string TooLargeAnswer(const std::string& buf, const TagStackInfo& st) {
    size_t end = buf.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (buf.size() <= kStreamMax) return std::string();
        end = buf.rfind("\r\n", kStreamMax);   // the whole lines of a header block without end
        if (end == std::string::npos) return std::string();
    }
    // Only the header lines go to the parser, whatever part of the body has arrived.
    TagSipMsg request(buf.data(), static_cast<int>(end + 2));
    // SIP allows no response to an ACK.
    if (!request.valid || request.isResponse || request.method == "ACK") return std::string();
    if (buf.find("\r\n\r\n") != std::string::npos) {
        const std::string length = request.fields.GetVal("Content-Length");
        // Eighteen digits fit into 64 bits, so stoull below cannot throw; the sum it enters is the
        // one CutFrame tests.
        if (length.empty() || length.size() > 18 ||
            length.find_first_not_of("0123456789") != std::string::npos ||
            end + 4 + std::stoull(length) <= kStreamMax)
            return std::string();
    }
    TagRawMsg out;
    MakeAnswer(st, kDirectAnswerSeed, request, 513, "Message Too Large", "", out, nullptr);
    // A request with empty or broken Via, From or To values would get an answer no peer can read.
    const TagSipMsg answer(out.Data(), out.Length());
    if (!answer.valid) return std::string();
    return std::string(out.Data(), static_cast<size_t>(out.Length()));
}

}  // namespace tcpframe
