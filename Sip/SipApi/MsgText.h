// Small text helpers shared by the message builders.
#pragma once
#include <cstdlib>
#include <string>

#include "SipMsg.h"

namespace msgtext {

// Every value of header name in msg as "name: value\r\n" lines ("" when absent).
inline std::string Lines(const TagSipMsg& msg, const char* name) {
    std::string out;
    msg.fields.GetLines(name, out);
    return out;
}

inline std::string Num(long v) { return std::to_string(v); }

// The leading number of a CSeq value.
inline int CSeqNumber(const TagSipMsg& msg) {
    return std::atoi(msg.fields.GetRaw("CSeq").c_str());
}

// "To: %s" or "To: <%s>" depending on whether the text has a "<".
inline std::string NameAddr(const std::string& text) {
    return text.find('<') != std::string::npos ? text : "<" + text + ">";
}

}  // namespace msgtext
