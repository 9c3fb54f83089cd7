// The bytes of a string value, in 16 bytes: up to 15 bytes sit inside the object, longer texts on
// the heap. Every value of every flow carries one, so it is half the size of a std::string while
// keeping the same short-string reach. The text is always followed by a NUL.
//
// Inside: bytes 0-14 hold the text, byte 15 holds 15 - size (so a 15-byte text ends in the NUL
// that byte 15 then is). On the heap: a pointer, the size and the capacity, whose top bit (the top
// bit of byte 15) marks the heap form.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

class ValueText {
public:
    ValueText() noexcept { SetInline(0); }
    ValueText(const ValueText& o) : ValueText() { assign(o.data(), o.size()); }
    ValueText(ValueText&& o) noexcept {
        std::memcpy(raw_, o.raw_, sizeof raw_);
        o.SetInline(0);
    }
    ValueText& operator=(const ValueText& o) {
        if (this != &o) assign(o.data(), o.size());
        return *this;
    }
    ValueText& operator=(ValueText&& o) noexcept {
        if (this != &o) {
            Free();
            std::memcpy(raw_, o.raw_, sizeof raw_);
            o.SetInline(0);
        }
        return *this;
    }
    ValueText& operator=(std::string_view s) {
        assign(s.data(), s.size());
        return *this;
    }
    ~ValueText() { Free(); }

    size_t size() const { return OnHeap() ? HeapSize() : kInline - static_cast<uint8_t>(raw_[15]); }
    bool empty() const { return size() == 0; }
    const char* data() const { return OnHeap() ? HeapPtr() : raw_; }
    char* data() { return OnHeap() ? HeapPtr() : raw_; }
    const char* c_str() const { return data(); }
    char operator[](size_t i) const { return data()[i]; }
    std::string_view view() const { return {data(), size()}; }
    operator std::string_view() const { return view(); }   // NOLINT: read as a string view

    void assign(const char* p, size_t n);
    void assign(std::string_view s) { assign(s.data(), s.size()); }
    // Shortens, or grows with NUL bytes.
    void resize(size_t n);
    void append(std::string_view s);
    void swap(ValueText& o) noexcept {
        char t[sizeof raw_];
        std::memcpy(t, raw_, sizeof raw_);
        std::memcpy(raw_, o.raw_, sizeof raw_);
        std::memcpy(o.raw_, t, sizeof raw_);
    }

    // True when the bytes live in a buffer of their own, which the destructor frees.
    bool OnHeap() const { return static_cast<uint8_t>(raw_[15]) & 0x80; }

    // The longest text kept inside the object.
    static constexpr size_t kInline = 15;

private:
    static_assert(std::endian::native == std::endian::little, "the heap mark is the capacity's top byte");
    static constexpr uint32_t kHeapBit = 0x80000000u;

    char* HeapPtr() const {
        char* p;
        std::memcpy(&p, raw_, sizeof p);
        return p;
    }
    uint32_t HeapSize() const {
        uint32_t n;
        std::memcpy(&n, raw_ + 8, sizeof n);
        return n;
    }
    uint32_t HeapCap() const {
        uint32_t c;
        std::memcpy(&c, raw_ + 12, sizeof c);
        return c & ~kHeapBit;
    }
    void SetHeapSize(size_t n) {
        uint32_t v = static_cast<uint32_t>(n);
        std::memcpy(raw_ + 8, &v, sizeof v);
        HeapPtr()[n] = '\0';
    }
    void SetInline(size_t n) {
        raw_[n] = '\0';
        raw_[15] = static_cast<char>(kInline - n);
    }
    size_t Capacity() const { return OnHeap() ? HeapCap() : kInline; }
    // Room for n bytes (and the NUL), keeping the first keep bytes.
    void Reserve(size_t n, size_t keep);
    void Free() {
        if (OnHeap()) delete[] HeapPtr();
    }

    alignas(8) char raw_[16];
};
