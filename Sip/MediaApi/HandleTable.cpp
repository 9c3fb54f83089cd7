#include "HandleTable.h"

#include <atomic>

uint32_t HandleValue(const void* handle) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(handle);
    return (v == 0 || v > 0x7FFFFFFF) ? 0 : uint32_t(v);
}

uint32_t NewHandleValue() {
    static std::atomic<uint32_t> next{1};
    uint32_t h = next.fetch_add(1);
    if (h == 0 || h > 0x7FFFFFFF) {
        next = 2;
        h = 1;
    }
    return h;
}
