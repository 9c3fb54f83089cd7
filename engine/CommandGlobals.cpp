/*
 * Keeps one table of type-erased objects, indexed by CommandGlobal, that holds for each a maker,
 * an owning shared_ptr and an atomic copy of the address. Building runs the makers under the lock
 * and then publishes the addresses, so a reader needs no lock. Freeing withdraws the addresses
 * before the objects go, and the makers stay, so a later build makes fresh objects.
 */
#include "CommandGlobals.h"

#include <array>
#include <atomic>
#include <mutex>

namespace {

constexpr size_t kCount = static_cast<size_t>(CommandGlobal::Count);

struct Globals {
    std::mutex lock;
    std::array<CommandGlobalMaker, kCount> makers{};
    std::array<std::shared_ptr<void>, kCount> objects{};
    // The objects' addresses for the commands' reads, which take no lock.
    std::array<std::atomic<void*>, kCount> ptrs{};
    Globals() {
        makers[static_cast<size_t>(CommandGlobal::ScriptCache)] = &MakeScriptCache;
        makers[static_cast<size_t>(CommandGlobal::MemVocs)] = &MakeMemVocs;
    }
    // Under lock.
    void Build(size_t i) {
        // The maker runs with the lock held and must not build another object through this module,
        // as std::mutex is not recursive.
        if (objects[i] || !makers[i]) return;
        objects[i] = makers[i]();
        ptrs[i].store(objects[i].get(), std::memory_order_release);
    }
};

Globals& G() {
    static Globals g;
    return g;
}

}  // namespace

CommandGlobalMaker SetCommandGlobalMaker(CommandGlobal which, CommandGlobalMaker maker) {
    std::lock_guard<std::mutex> l(G().lock);
    CommandGlobalMaker& m = G().makers[static_cast<size_t>(which)];
    CommandGlobalMaker old = m;
    m = maker;
    return old;
}

void InitCommandGlobals() {
    Globals& g = G();
    std::lock_guard<std::mutex> l(g.lock);
    for (size_t i = 0; i < kCount; ++i) g.Build(i);
}

void FreeCommandGlobals() {
    Globals& g = G();
    std::array<std::shared_ptr<void>, kCount> gone;
    {
        std::lock_guard<std::mutex> l(g.lock);
        for (size_t i = 0; i < kCount; ++i) g.ptrs[i].store(nullptr, std::memory_order_release);
        gone.swap(g.objects);
    }
    // Outside the lock: a destructor may look at another object.
    for (size_t i = kCount; i-- > 0;) gone[i].reset();
}

void* CommandGlobalPtr(CommandGlobal which) {
    return G().ptrs[static_cast<size_t>(which)].load(std::memory_order_acquire);
}

void* CommandGlobalBuilt(CommandGlobal which) {
    const size_t i = static_cast<size_t>(which);
    Globals& g = G();
    if (void* p = g.ptrs[i].load(std::memory_order_acquire)) return p;
    std::lock_guard<std::mutex> l(g.lock);
    g.Build(i);
    // The lock orders this load, and Build left the address alone if another thread had stored it
    // first.
    return g.ptrs[i].load(std::memory_order_relaxed);
}
