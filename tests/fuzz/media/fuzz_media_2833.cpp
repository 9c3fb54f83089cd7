// RFC 2833 telephone-event payloads through a channel's digit path, then read back as the
// program reads them: only keypad characters come out, and never past the reader's buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "DtmfDigitPath.h"
#include "Hrtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TagHrtp rtp(nullptr);  // never started: the digit ring only
    static TagDtmfPath path(rtp, 101);
    const std::unique_ptr<uint8_t[]> payload(new uint8_t[size]);  // exact size: overreads show
    if (size) std::memcpy(payload.get(), data, size);
    path.OnEvent(payload.get(), int(size));
    for (;;) {
        char buf[9];
        buf[8] = 'G';
        const int n = rtp.GetDigits(buf, 7);
        if (n < 0 || n > 7 || buf[n] != '\0' || buf[8] != 'G') __builtin_trap();
        for (int i = 0; i < n; ++i)
            if (buf[i] == '\0' || !std::strchr("0123456789*#ABCD", buf[i])) __builtin_trap();
        if (n == 0) return 0;
    }
}
