/*
 * Hands out memory by moving an offset through the last of a list of blocks, while a per-thread
 * pointer, set by the scope object, picks the arena for New and Delete. Memory taken from an arena
 * must be deleted while that arena is active, or Delete passes it to the heap.
 */
#include "OpArena.h"

#include <algorithm>
#include <functional>
#include <new>

namespace {
thread_local OpArena* t_active = nullptr;
constexpr size_t kAlign = 8;
}  // namespace

void* OpArena::Take(size_t n) {
    n = (n + kAlign - 1) & ~(kAlign - 1);
    if (n > kBlockBytes / 4) return ::operator new(n);
    if (blocks_.empty() || used_ + n > blocks_.back().size) {
        // Sizes double from 1024 and then stay at 8192; the loop below covers a first request
        // above 1024. What was left in the previous block stays unused.
        size_t size = blocks_.empty() ? kFirstBlockBytes : std::min(blocks_.back().size * 2, kBlockBytes);
        while (size < n) size *= 2;
        blocks_.push_back({std::make_unique<char[]>(size), size});
        used_ = 0;
    }
    void* p = blocks_.back().bytes.get() + used_;
    used_ += n;
    return p;
}

bool OpArena::Holds(const void* p) const {
    // std::less orders pointers into unrelated blocks, which the built-in < does not promise.
    std::less<const void*> before;
    for (const auto& b : blocks_)
        if (!before(p, b.bytes.get()) && before(p, b.bytes.get() + b.size)) return true;
    return false;
}

bool OpArena::Locate(const void* p, uint32_t* place) const {
    std::less<const void*> before;
    for (size_t b = 0; b < blocks_.size() && b <= 0xFFFF; ++b) {
        const char* start = blocks_[b].bytes.get();
        if (before(p, start) || !before(p, start + blocks_[b].size)) continue;
        const size_t off = static_cast<const char*>(p) - start;
        if (off > 0xFFFF) return false;
        *place = static_cast<uint32_t>(b << 16 | off);
        return true;
    }
    return false;
}

size_t OpArena::Size() const {
    size_t n = 0;
    for (const auto& b : blocks_) n += b.size;
    return n;
}

void* OpArena::New(size_t n) {
    OpArena* arena = t_active;
    return arena ? arena->Take(n) : ::operator new(n);
}

void OpArena::Delete(void* p) noexcept {
    OpArena* arena = t_active;
    if (arena && arena->Holds(p)) return;   // given back with the arena
    ::operator delete(p);
}

// The previous arena is saved before it is replaced, so nested scopes must end in reverse order.
OpArenaScope::OpArenaScope(OpArena* arena) : saved_(t_active) { t_active = arena; }

OpArenaScope::~OpArenaScope() { t_active = saved_; }

OpArena* OpArenaScope::Active() { return t_active; }
