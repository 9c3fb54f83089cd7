#include "MsrpPageBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

namespace msrp {

MsrpPageBuffer::~MsrpPageBuffer() { Release(); }

bool MsrpPageBuffer::Reserve(size_t n) {
    if (n <= size_) return true;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t size = (n + page - 1) / page * page;
    void* p = data_ ? ::mremap(data_, size_, size, MREMAP_MAYMOVE)
                    : ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    data_ = static_cast<char*>(p);
    size_ = size;
    return true;
}

void MsrpPageBuffer::Release() {
    if (data_) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace msrp
