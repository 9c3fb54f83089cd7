/*
 * Fills a line's key buffer from the back and takes finished collections from its front.
 * TakeCollectedKeys keeps no state between calls: it rescans the buffer from the first key each
 * time and removes nothing until a collection is complete, so it can be polled.
 */
#include "LineKeys.h"

namespace {
bool IsKey(char c) {
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D');
}
}  // namespace

size_t AppendKeys(std::string& buffer, const std::string& text, bool onlyKeys) {
    size_t dropped = 0;
    for (char c : text) {
        if (onlyKeys && !IsKey(c)) continue;
        // Goes on through the text when the buffer is full, so that the count covers each further
        // key and leaves out skipped characters.
        if (buffer.size() >= kKeyCapacity) {
            ++dropped;
            continue;
        }
        buffer.push_back(c);
    }
    return dropped;
}

bool IsEndKey(char key, char term) {
    if (term == 0) return false;
    // Tested before term, so "#" also ends a collection whose end key is "*".
    if (key == '#') return true;
    if (term == '*' || term == '.') return key == '*' || key == '.';
    return key == term;
}

int TakeCollectedKeys(std::string& buffer, std::string& out, int maxLen, char term) {
    std::string got;
    for (size_t i = 0; i < buffer.size(); ++i) {
        const char k = buffer[i];
        if (IsEndKey(k, term)) {
            if (k != '#') got.push_back(k);
        } else {
            got.push_back(k);
            if (static_cast<int>(got.size()) < maxLen) continue;
        }
        // The end key leaves the buffer too: "12#4" with term "#" gives "12", returns 2 and leaves
        // "4". A lone "#" returns 0 with out empty, which differs from -1.
        buffer.erase(0, i + 1);
        out = got;
        return static_cast<int>(got.size());
    }
    return -1;
}
