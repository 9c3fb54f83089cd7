// Test helpers that look at the calling thread's stack: touching it deep, and counting which of
// its pages below the caller are resident.
#pragma once
#include <pthread.h>
#include <sys/mman.h>

#include <alloca.h>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace stackpages {

// Touches n bytes of stack below the caller and returns their sum (kept so nothing is optimised out).
[[gnu::noinline]] inline int TouchStack(size_t n) {
    volatile char* buf = static_cast<volatile char*>(alloca(n));
    int sum = 0;
    for (size_t i = 0; i < n; i += 512) buf[i] = 1;
    for (size_t i = 0; i < n; i += 512) sum += buf[i];
    return sum;
}

// Resident pages of the thread's stack below the caller's frame (SIZE_MAX when unknown).
[[gnu::noinline]] inline size_t ResidentBelow() {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void* base = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
    char here;
    const uintptr_t low = reinterpret_cast<uintptr_t>(base);
    const size_t len = ((reinterpret_cast<uintptr_t>(&here) - 8192) & ~uintptr_t(4095)) - low;
    std::vector<unsigned char> vec(len / 4096);
    if (mincore(base, len, vec.data()) != 0) return SIZE_MAX;
    size_t n = 0;
    for (unsigned char v : vec) n += v & 1;
    return n;
}

}  // namespace stackpages
