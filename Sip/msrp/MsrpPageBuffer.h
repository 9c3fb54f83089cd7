// The received bytes of one connection, in pages of their own: emptied, the memory goes back to
// the system at once, whatever the heap holds around it. A thousand connections that each held
// a stalled message until their deadline would otherwise leave their buffers' worth of heap
// behind them.
#pragma once
#include <cstddef>

namespace msrp {

class MsrpPageBuffer {
public:
    MsrpPageBuffer() = default;
    ~MsrpPageBuffer();
    MsrpPageBuffer(const MsrpPageBuffer&) = delete;
    MsrpPageBuffer& operator=(const MsrpPageBuffer&) = delete;

    char* Data() { return data_; }
    size_t Size() const { return size_; }
    // At least n bytes, the bytes held kept; false (nothing changed) when the system has no memory.
    bool Reserve(size_t n);
    // Gives the pages back; Size() is 0 after.
    void Release();

private:
    char* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace msrp
