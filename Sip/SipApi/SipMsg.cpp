#include "SipMsg.h"

#include <cctype>
#include <algorithm>
#include <cstdlib>

TagSipMsg::TagSipMsg(const char* data, int length, uint32_t tick) : recvTick(tick) {
    if (data && length > 0) bytes.assign(data, static_cast<size_t>(length));
    Parse();
}

void TagSipMsg::Parse() {
    size_t pos = 0;
    while (pos < bytes.size() && bytes[pos] != '\n') {
        if (bytes[pos] != '\r' && startLine.size() < siplim::kStartLine)
            startLine.push_back(bytes[pos]);
        ++pos;
    }
    if (pos < bytes.size()) ParseHeaders(pos + 1);
    ParseStartLine();
    callId = fields.GetVal("Call-ID");
    // A request of another SIP version stays valid so that it can be answered 505.
    valid = (isResponse || version.compare(0, 4, "SIP/") == 0) && !callId.empty() &&
            fields.Find("From") && fields.Find("To") && fields.Find("CSeq") && fields.Find("Via");
}

void TagSipMsg::StoreLine(const std::string& name, const std::string& value) {
    const bool list = name.find("Route") != std::string::npos || name == "Via";
    auto addRow = [&](std::string v) {
        TagMsgFieldRow row;
        row.key = name;
        row.raw = std::move(v);
        if (IsAuthName(name))
            ParseAuthValue(row.raw, row.val, row.paras);
        else
            ParseParamValue(row.raw, row.val, row.paras);
        fields.AddParsedRow(std::move(row));
    };
    if (!list) {
        addRow(value);
        return;
    }
    size_t start = 0, count = 0;
    while (count < siplim::kListCount) {
        const size_t comma = value.find(',', start);
        const size_t end = comma == std::string::npos ? value.size() : comma;
        addRow(value.substr(start, std::min(end - start, siplim::kListValue)));
        ++count;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

void TagSipMsg::ParseHeaders(size_t pos) {
    std::string name, value;
    bool readingName = true;
    int crlf = 0;
    for (size_t i = pos; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') {
            crlf = 0;
            if (readingName) {
                if (c == ':' && i + 1 < bytes.size() && bytes[i + 1] == ' ') {
                    readingName = false;
                    ++i;
                } else if (name.size() < siplim::kHeaderName) {
                    name.push_back(c);
                }
            } else if (value.size() < siplim::kHeaderValue) {
                value.push_back(c);
            }
            continue;
        }
        // A line without ": " is dropped on its own.
        if (!readingName && !value.empty()) StoreLine(name, value);
        name.clear();
        value.clear();
        readingName = true;
        if (++crlf == 4) {
            if (i + 1 < bytes.size()) bodyOffset = static_cast<int>(i + 1);
            return;
        }
    }
    if (!readingName && !value.empty()) StoreLine(name, value);
}

void TagSipMsg::ParseStartLine() {
    const size_t blank = startLine.find(' ');
    const std::string first = startLine.substr(0, blank);
    if (first == "SIP/2.0") {
        isResponse = 1;
        if (blank == std::string::npos) return;
        size_t p = blank;
        while (p < startLine.size() && startLine[p] == ' ') ++p;
        statusCode = 0;
        while (p < startLine.size() && std::isdigit(static_cast<unsigned char>(startLine[p])) &&
               statusCode < 100000)
            statusCode = statusCode * 10 + (startLine[p++] - '0');
        const size_t second = startLine.find(' ', blank + 1);
        if (second != std::string::npos) reason = startLine.substr(second + 1);
        return;
    }
    isResponse = 0;
    method = first;
    if (blank == std::string::npos) return;
    const size_t second = startLine.find(' ', blank + 1);
    if (second == std::string::npos) return;
    requestUri = startLine.substr(blank + 1, second - blank - 1);
    version = startLine.substr(second + 1, startLine.find(' ', second + 1) - second - 1);
}

std::string TagSipMsg::Print() const {
    std::string out = startLine + "\r\n";
    for (const auto& f : fields.Fields())
        for (const auto& r : f.rows) out += r.key + ": " + r.raw + "\r\n";
    out += "\r\n";
    if (HasBody()) out.append(bytes, static_cast<size_t>(bodyOffset), std::string::npos);
    return out;
}

int TagSipMsg::GetFieldText(const char* name, const char* param, std::string& out) const {
    out.clear();
    if (!name || !*name) {
        if (bodyOffset > 10) out = bytes.substr(bodyOffset);
        return static_cast<int>(out.size());
    }
    if (!param) return fields.GetLines(name, out);
    if (!*param)
        out = fields.GetRaw(name);
    else if (std::string(param) == "0")
        out = fields.GetVal(name);
    else
        out = fields.GetParam(name, param);
    return 0;
}
