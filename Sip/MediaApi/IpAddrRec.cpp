#include "IpAddrRec.h"

bool TagIpAddrRec::Parse(const char* s) {
    if (!s) return false;
    uint8_t b[4];
    const char* p = s;
    for (int i = 0; i < 4; ++i) {
        int v = 0, digits = 0;
        while (*p >= '0' && *p <= '9' && digits < 4) {
            v = v * 10 + (*p - '0');
            ++p;
            ++digits;
        }
        if (digits < 1 || digits > 3 || v > 255) return false;
        b[i] = uint8_t(v);
        if (i < 3) {
            if (*p != '.') return false;
            ++p;
        }
    }
    if (*p != '\0') return false;
    text = s;
    for (int i = 0; i < 4; ++i) bytes[i] = b[i];
    return true;
}
