#include "ValueText.h"

#include <new>
#include <stdexcept>

void ValueText::Reserve(size_t n, size_t keep) {
    if (n <= Capacity()) return;
    if (n >= kHeapBit) throw std::length_error("string value too long");
    size_t cap = Capacity() * 2;
    if (cap < n) cap = n;
    if (cap >= kHeapBit) cap = kHeapBit - 1;
    char* p = new char[cap + 1];
    std::memcpy(p, data(), keep);
    p[keep] = '\0';
    Free();
    uint32_t size = static_cast<uint32_t>(keep), mark = static_cast<uint32_t>(cap) | kHeapBit;
    std::memcpy(raw_, &p, sizeof p);
    std::memcpy(raw_ + 8, &size, sizeof size);
    std::memcpy(raw_ + 12, &mark, sizeof mark);
}

void ValueText::assign(const char* p, size_t n) {
    if (n > Capacity()) {
        // p may point into this text only when n <= size <= capacity: it is not freed here.
        Reserve(n, 0);
    }
    char* d = data();
    if (n) std::memmove(d, p, n);
    if (OnHeap()) SetHeapSize(n);
    else SetInline(n);
}

void ValueText::resize(size_t n) {
    size_t old = size();
    if (n > old) {
        Reserve(n, old);
        std::memset(data() + old, 0, n - old);
    }
    if (OnHeap()) SetHeapSize(n);
    else SetInline(n);
}

void ValueText::append(std::string_view s) {
    size_t old = size();
    if (old + s.size() > Capacity()) {
        // s may be this very text: copy it before the old buffer goes.
        if (s.data() >= data() && s.data() < data() + old + 1) {
            ValueText copy;
            copy.assign(s.data(), s.size());
            append(copy.view());
            return;
        }
        Reserve(old + s.size(), old);
    }
    if (!s.empty()) std::memmove(data() + old, s.data(), s.size());
    if (OnHeap()) SetHeapSize(old + s.size());
    else SetInline(old + s.size());
}
