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
    DropTrailingBytes();
    callId = fields.GetVal("Call-ID");
    // A request of another SIP version, or with a malformed start line, stays valid so that it
    // can be answered 505 or 400.
    valid = (isResponse || startLine.find("SIP/") != std::string::npos) && !callId.empty() &&
            fields.Find("From") && fields.Find("To") && fields.Find("CSeq") && fields.Find("Via");
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void TrimBlanks(std::string& s) {
    size_t end = s.size();
    while (end > 0 && IsBlank(s[end - 1])) --end;
    s.resize(end);
}

// Header names are matched without case, and the compact one-letter forms stand for their full
// names: every reader of the set asks by the canonical name.
std::string CanonicalName(const std::string& name) {
    static const char* const kNames[][2] = {
        {"via", "v"},           {"from", "f"},          {"to", "t"},
        {"call-id", "i"},       {"cseq", ""},           {"contact", "m"},
        {"content-length", "l"}, {"content-type", "c"}, {"content-encoding", "e"},
        {"subject", "s"},       {"supported", "k"},     {"max-forwards", ""},
        {"route", ""},          {"record-route", ""},   {"require", ""},
        {"proxy-require", ""},  {"accept", ""},         {"allow", ""},
        {"expires", ""},        {"user-agent", ""},     {"rseq", ""},
        {"rack", ""},           {"session-expires", "x"}, {"refer-to", "r"},
        {"event", "o"},         {"allow-events", "u"},  {"accept-contact", "a"},
        {"referred-by", "b"},   {"unsupported", ""},    {"authorization", ""},
        {"www-authenticate", ""}, {"proxy-authenticate", ""}, {"proxy-authorization", ""},
        {"min-se", ""},         {"content-disposition", ""}, {"accept-encoding", ""},
        {"accept-language", ""},
    };
    static const char* const kCanonical[] = {
        "Via", "From", "To", "Call-ID", "CSeq", "Contact", "Content-Length", "Content-Type",
        "Content-Encoding", "Subject", "Supported", "Max-Forwards", "Route", "Record-Route",
        "Require", "Proxy-Require", "Accept", "Allow", "Expires", "User-Agent", "RSeq", "RAck",
        "Session-Expires", "Refer-To", "Event", "Allow-Events", "Accept-Contact", "Referred-By",
        "Unsupported", "Authorization", "WWW-Authenticate", "Proxy-Authenticate",
        "Proxy-Authorization", "Min-SE", "Content-Disposition", "Accept-Encoding",
        "Accept-Language",
    };
    static_assert(sizeof kNames / sizeof kNames[0] == sizeof kCanonical / sizeof kCanonical[0]);
    if (name.size() > 20) return name;
    std::string lower;
    for (const char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i)
        if (lower == kNames[i][0] || (kNames[i][1][0] && lower == kNames[i][1])) return kCanonical[i];
    return name;
}

}  // namespace

void TagSipMsg::StoreLine(const std::string& rawName, const std::string& value) {
    std::string name = rawName;
    TrimBlanks(name);
    if (name.empty() || value.find_first_not_of(" \t") == std::string::npos) return;
    name = CanonicalName(name);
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

// Header lines: a name, a colon, the value. Blanks around the colon are allowed, a line that
// starts with a blank or tab continues the one before it, and a run of four line-end bytes
// (CR LF CR LF) ends the headers. A line without a colon is dropped on its own.
void TagSipMsg::ParseHeaders(size_t pos) {
    std::string name, value;
    bool readingName = true, afterColon = false;
    for (size_t i = pos; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') {
            if (readingName) {
                if (c == ':') {
                    readingName = false;
                    afterColon = true;
                } else if (name.size() < siplim::kHeaderName) {
                    name.push_back(c);
                }
            } else if (afterColon && IsBlank(c)) {
                afterColon = false;   // the blank after the colon is not part of the value
            } else if (value.size() < siplim::kHeaderValue) {
                afterColon = false;
                value.push_back(c);
            }
            continue;
        }
        size_t run = 0;
        while (i + run < bytes.size() && run < 4 && (bytes[i + run] == '\r' || bytes[i + run] == '\n'))
            ++run;
        if (run == 4) {
            if (!readingName) StoreLine(name, value);
            if (i + 4 < bytes.size()) bodyOffset = static_cast<int>(i + 4);
            return;
        }
        i += run - 1;
        // A folded line: its text joins the value (or name) being read.
        if (i + 1 < bytes.size() && IsBlank(bytes[i + 1])) {
            if (!readingName && !value.empty() && value.size() < siplim::kHeaderValue)
                value.push_back(' ');
            while (i + 1 < bytes.size() && IsBlank(bytes[i + 1])) ++i;
            continue;
        }
        if (!readingName) StoreLine(name, value);
        name.clear();
        value.clear();
        readingName = true;
        afterColon = false;
    }
    if (!readingName) StoreLine(name, value);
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
    version = startLine.substr(second + 1);
}

void TagSipMsg::DropTrailingBytes() {
    const TagMsgField* f = fields.Find("Content-Length");
    if (!HasBody() || !f || f->rows.size() != 1) return;
    const std::string& text = f->rows.front().val;
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return;
    const size_t length = std::strtoul(text.c_str(), nullptr, 10);
    const size_t have = bytes.size() - static_cast<size_t>(bodyOffset);
    if (length >= have) return;
    bytes.resize(static_cast<size_t>(bodyOffset) + length);
    if (length == 0) bodyOffset = 0;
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
