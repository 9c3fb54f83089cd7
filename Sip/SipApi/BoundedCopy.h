// Copies text into a caller's buffer of a given capacity: at most capacity - 1 bytes and a NUL.
// Every value the library hands out through a char buffer goes through here.
#pragma once
#include <algorithm>
#include <cstring>
#include <string>

// The bytes copied (without the NUL); 0 and nothing written for a null buffer or no capacity.
inline int CopyBounded(const std::string& text, char* out, int capacity) {
    if (!out || capacity <= 0) return 0;
    const size_t n = std::min(text.size(), static_cast<size_t>(capacity - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return static_cast<int>(n);
}
