// Header lines that a caller of the library hands in for the stack's own requests, checked and
// brought into the message's framing before they are kept.
#pragma once
#include <string>

// RFC 3261 §25.1: token = 1*(alphanum / "-" / "." / "!" / "%" / "*" / "_" / "+" / "`" / "'" / "~").
bool IsSipTokenChar(char c);
bool IsSipToken(const std::string& s);

// Splits text into lines at CR LF, a bare CR or a bare LF, drops the empty (or blank) lines and
// writes each of the others to out ended by CR LF. Every line must be a header field,
// "name: value" (RFC 3261 §7.3.1: a token, optional blanks, a colon, a value without control
// characters), and must not be Content-Length (long or compact), which the stack writes itself
// to frame the body. True with out set; false with out untouched and bad = the first line refused.
bool NormaliseHeaderLines(const std::string& text, std::string& out, std::string& bad);
