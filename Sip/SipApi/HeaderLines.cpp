/*
 * Checks header text handed in by a caller line by line and rebuilds it with uniform line ends.
 * The character test serves the token test, which vets the field names. One refused line rejects
 * the whole text.
 */
#include "HeaderLines.h"

#include <cctype>
#include <cstring>
#include <strings.h>

// The zero test is needed because strchr also finds the terminator of its list; the cast keeps
// isalnum defined for negative chars.
bool IsSipTokenChar(char c) {
    return c != 0 && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-.!%*_+`'~", c));
}

bool IsSipToken(const std::string& s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (!IsSipTokenChar(c)) return false;
    return true;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// "name: value" with a token name; the value may be empty (an empty Subject is one).
bool IsHeaderField(const std::string& line) {
    // The first colon splits, so the value may hold more. "Subject : a" gives the name "Subject";
    // a leading blank stays in the name and fails the token test, so folded continuation lines are
    // refused.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    size_t nameEnd = colon;
    while (nameEnd > 0 && IsBlank(line[nameEnd - 1])) --nameEnd;
    const std::string name = line.substr(0, nameEnd);
    if (!IsSipToken(name)) return false;
    if (strcasecmp(name.c_str(), "Content-Length") == 0 || strcasecmp(name.c_str(), "l") == 0) return false;
    for (size_t i = colon + 1; i < line.size(); ++i) {
        const unsigned char u = static_cast<unsigned char>(line[i]);
        // Bytes from 0x80 up pass, so UTF-8 values are accepted.
        if ((u < ' ' && u != '\t') || u == 0x7f) return false;
    }
    return true;
}

}  // namespace

bool NormaliseHeaderLines(const std::string& text, std::string& out, std::string& bad) {
    std::string lines;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find_first_of("\r\n", i);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(i, end - i);
        // CR LF is one line end, and so is a bare CR or a bare LF.
        i = end;
        if (i < text.size() && text[i] == '\r') ++i;
        if (i < text.size() && text[i] == '\n') ++i;
        while (!line.empty() && IsBlank(line.back())) line.pop_back();
        if (line.empty()) continue;
        if (!IsHeaderField(line)) {
            bad = line;
            return false;
        }
        lines += line + "\r\n";
    }
    out = lines;
    return true;
}
