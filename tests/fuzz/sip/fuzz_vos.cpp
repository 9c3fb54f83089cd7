// "KS" frame decoding from a listed peer and from an unlisted one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "VosCrypt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool init = [] {
        AddVosAccPwd("10.0.0.5", "vosacc", "secret", 1);
        AddVosAccPwd("10.0.0.6", "acc", "key", 2);
        return true;
    }();
    (void)init;
    std::string out;
    const char* p = reinterpret_cast<const char*>(data);
    const int n = static_cast<int>(size);
    for (const char* ip : {"10.0.0.5", "10.0.0.6", "10.0.0.7"}) {
        const int r = VosDecodeMsg(ip, p, n, out);
        if (r < 0 || static_cast<size_t>(r) != out.size()) __builtin_trap();
        std::string enc;
        VosEncodeMsg(ip, p, n, enc);
    }
    return 0;
}
