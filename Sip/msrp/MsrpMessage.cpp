#include "MsrpMessage.h"

#include "MsrpNames.h"

#include <cstring>
#include <string_view>

namespace msrp {

void MsrpMessage::Clear() {
    status = 0;
    method.clear();
    tid.clear();
    fromPath.clear();
    toPath.clear();
    messageId.clear();
    rangeFirst = rangeLast = rangeTotal = 0;
    bodyLen = 0;
    startLineOk = true;
    badRequest = false;
}

namespace {

int64_t ReadNumber(std::string_view s, size_t& i) {
    int64_t v = 0;
    bool neg = false;
    while (i < s.size() && s[i] == ' ') ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (v < (INT64_MAX - 9) / 10) v = v * 10 + (s[i] - '0');
        ++i;
    }
    return neg ? -v : v;
}

// Reads 1 to 18 decimal digits (no sign): every value stays far from the 64-bit limits.
bool ReadRangeNumber(std::string_view s, size_t& i, int64_t& out) {
    size_t start = i;
    int64_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 18) v = v * 10 + (s[i++] - '0');
    if (i == start || (i < s.size() && s[i] >= '0' && s[i] <= '9')) return false;
    out = v;
    return true;
}

// "first-last/total" with first >= 1, first - 1 <= last <= total and a length that one receive
// buffer can hold; checked before any arithmetic on the peer's numbers.
bool ParseByteRange(std::string_view v, MsrpMessage& msg) {
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    size_t i = 0;
    int64_t first = 0, last = 0, total = 0;
    if (!ReadRangeNumber(v, i, first) || i >= v.size() || v[i++] != '-') return false;
    if (!ReadRangeNumber(v, i, last) || i >= v.size() || v[i++] != '/') return false;
    if (!ReadRangeNumber(v, i, total) || i != v.size()) return false;
    if (first < 1 || last < first - 1 || total < last || last - first + 1 > kMaxBodyLen)
        return false;
    msg.rangeFirst = first;
    msg.rangeLast = last;
    msg.rangeTotal = total;
    return true;
}

void ParseStartLine(std::string_view line, MsrpMessage& msg) {
    std::string_view words[3];
    size_t count = 0, i = 0;
    while (i < line.size() && count < 3) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        if (j > i) words[count++] = line.substr(i, j - i);
        i = j;
    }
    if (count == 0 || words[0] != "MSRP") {
        msg.startLineOk = false;
        return;
    }
    msg.tid.assign(words[1]);
    msg.method.assign(words[2]);
    size_t k = 0;
    int64_t code = ReadNumber(words[2], k);
    msg.status = (code > 0 && code < 1000) ? static_cast<int>(code) : 0;
}

void ParseHeader(std::string_view line, MsrpMessage& msg) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
    if (name == "From-Path") {
        msg.fromPath.assign(value);
    } else if (name == "To-Path") {
        msg.toPath.assign(value);
    } else if (name == "Message-ID") {
        msg.messageId.assign(value);
    } else if (name == "Byte-Range") {
        if (!ParseByteRange(value, msg)) {
            msg.badRequest = true;
            msg.rangeFirst = msg.rangeLast = msg.rangeTotal = 0;
        }
    }
}

}  // namespace

char ParseMsrpMessage(const char* buf, size_t len, MsrpMessage& msg, size_t& consumed) {
    msg.Clear();
    consumed = 0;
    if (len < 10) return 0;
    size_t pos = 0;
    bool first = true;
    bool bodyTaken = false;
    int64_t bodyLen = 0;
    while (pos < len) {
        const void* crp = std::memchr(buf + pos, '\r', len - pos);
        if (!crp) return 0;
        size_t cr = static_cast<size_t>(static_cast<const char*>(crp) - buf);
        if (cr + 1 >= len) return 0;  // the byte after the CR has not arrived yet
        std::string_view line(buf + pos, cr - pos);
        size_t next = cr + 2;
        if (first) {
            ParseStartLine(line, msg);
            first = false;
            pos = next;
            continue;
        }
        if (line.empty()) {
            pos = next;
            if (!bodyTaken) {
                // Header lines end here: nothing after this line changes the range or a path.
                bodyTaken = true;
                bodyLen = msg.rangeLast - msg.rangeFirst + 1;
                if (msg.badRequest || (msg.rangeLast == 0 && msg.rangeFirst == 0)) bodyLen = 0;
                if (bodyLen >= 1) {
                    // The whole body and at least one byte after it must be held.
                    if (static_cast<uint64_t>(bodyLen) >= len - pos + 0 ||
                        pos + static_cast<size_t>(bodyLen) + 1 > len)
                        return 0;
                    size_t n = static_cast<size_t>(bodyLen);
                    if (msg.wantBody) {
                        msg.body.resize(n);
                        std::memcpy(msg.body.data(), buf + pos, n);
                    }
                    msg.bodyLen = n;
                    pos += n;
                }
            }
            continue;
        }
        if (line.size() > 8 && line.compare(0, 7, "-------") == 0) {
            char flag = line.back();
            std::string_view id = line.substr(7, line.size() - 8);
            if (msg.startLineOk && !msg.tid.empty() && id == msg.tid) {
                consumed = next;
                if (HasControlByte(msg.tid) || HasControlByte(msg.fromPath) ||
                    HasControlByte(msg.toPath))
                    msg.badRequest = true;
                if (msg.badRequest) msg.bodyLen = 0;
                return flag ? flag : '$';
            }
            pos = next;
            continue;
        }
        if (!bodyTaken) ParseHeader(line, msg);
        pos = next;
    }
    return 0;
}

}  // namespace msrp

namespace msrp {

std::string MakeResponse(const MsrpMessage& req, int code, const char* reason) {
    std::string r;
    if (req.tid.empty() || HasControlByte(req.tid)) return r;
    r.reserve(64 + req.tid.size() * 2 + req.fromPath.size() + req.toPath.size());
    r += "MSRP " + req.tid + " " + std::to_string(code) + " " + reason + "\r\n";
    if (!HasControlByte(req.toPath)) r += "From-Path: " + req.toPath + "\r\n";
    if (!HasControlByte(req.fromPath)) r += "To-Path: " + req.fromPath + "\r\n";
    r += "-------" + req.tid + "$\r\n";
    return r;
}

}  // namespace msrp
