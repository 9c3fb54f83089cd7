#include "CommandGlobals.h"

#include "MemHbs.h"

#include <array>
#include <mutex>

namespace {

constexpr size_t kCount = static_cast<size_t>(CommandGlobal::Count);

std::shared_ptr<void> MakeMemVocs() { return std::make_shared<TagMemVocs>(); }

struct Globals {
    std::mutex lock;
    std::array<CommandGlobalMaker, kCount> makers{};
    std::array<std::shared_ptr<void>, kCount> objects{};
    bool built = false;
    Globals() { makers[static_cast<size_t>(CommandGlobal::MemVocs)] = &MakeMemVocs; }
};

Globals& G() {
    static Globals g;
    return g;
}

}  // namespace

void SetCommandGlobalMaker(CommandGlobal which, CommandGlobalMaker maker) {
    std::lock_guard<std::mutex> l(G().lock);
    G().makers[static_cast<size_t>(which)] = maker;
}

void InitCommandGlobals() {
    Globals& g = G();
    std::lock_guard<std::mutex> l(g.lock);
    if (g.built) return;
    for (size_t i = 0; i < kCount; ++i)
        if (g.makers[i]) g.objects[i] = g.makers[i]();
    g.built = true;
}

void FreeCommandGlobals() {
    Globals& g = G();
    std::lock_guard<std::mutex> l(g.lock);
    for (size_t i = kCount; i-- > 0;) g.objects[i].reset();
    g.built = false;
}

void* CommandGlobalPtr(CommandGlobal which) {
    Globals& g = G();
    std::lock_guard<std::mutex> l(g.lock);
    return g.objects[static_cast<size_t>(which)].get();
}
