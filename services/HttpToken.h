// The token characters of HTTP (RFC 9110 §5.6.2 tchar), shared by the readers of header fields
// and of chunk extensions.
#pragma once
#include <cstring>

inline bool IsHttpTchar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}
