#include "MsrpIds.h"

#include "Clock.h"

#include <cerrno>
#include <random>
#include <sys/random.h>
#include <vector>

namespace msrp {

uint32_t Tick() { return plat::GetTickCount(); }

std::string RandomHex(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    size_t got = 0;
    while (got < bytes) {
        ssize_t r = ::getrandom(raw.data() + got, bytes - got, 0);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r < 0 && errno != EINTR) {
            std::random_device rd;  // getrandom unavailable: the system's device instead
            for (; got < bytes; ++got) raw[got] = static_cast<unsigned char>(rd());
        }
    }
    static const char* kHex = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char c : raw) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

}  // namespace msrp
