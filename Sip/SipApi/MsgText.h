// Small text helpers shared by the message builders.
#pragma once
#include <cstdint>
#include <string>

#include "NetAddr.h"
#include "SipMsg.h"

namespace msgtext {

inline bool Has(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// The built text addressed to dest as the builder's result.
inline int Finish(TagRawMsg& out, const TagNetAddr& dest, const std::string& text) {
    return out.Set(dest, text.data(), static_cast<int>(text.size()));
}

// Every value of header name in msg as "name: value\r\n" lines ("" when absent).
inline std::string Lines(const TagSipMsg& msg, const char* name) {
    std::string out;
    msg.fields.GetLines(name, out);
    return out;
}

inline std::string Num(long v) { return std::to_string(v); }

// A number of a header (CSeq, RSeq, Content-Length): decimal digits after optional blanks, up
// to a blank or the end, that fit 32 bits unsigned. False for anything else (out is then 0).
inline bool ReadSeqNumber(const std::string& text, uint32_t& out) {
    out = 0;
    uint64_t v = 0;
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos) return false;
    const size_t first = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + uint64_t(text[i] - '0');
        if (v > 0xFFFFFFFFu) return false;
    }
    if (i == first || (i < text.size() && text[i] != ' ' && text[i] != '\t')) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// The number of a CSeq value; 0 when it has none in range.
inline uint32_t CSeqNumber(const TagSipMsg& msg) {
    uint32_t n = 0;
    ReadSeqNumber(msg.fields.GetRaw("CSeq"), n);
    return n;
}

// A quoted-string of text: quote and backslash escaped, line ends dropped.
inline std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\r' || c == '\n') continue;
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// "To: %s" or "To: <%s>" depending on whether the text has a "<".
inline std::string NameAddr(const std::string& text) {
    return text.find('<') != std::string::npos ? text : "<" + text + ">";
}

}  // namespace msgtext
