#include "VarName.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

struct VarName::Shared {
    std::string text;
    std::atomic<uint32_t> refs{1};
};

namespace {

struct NamePool {
    std::mutex lock;
    std::unordered_map<std::string_view, std::unique_ptr<VarName::Shared>> byText;   // views into text
};

// Never destroyed: values that outlive static destruction still give their names back into it.
NamePool& Pool() {
    static NamePool* pool = new NamePool;
    return *pool;
}

}  // namespace

const std::string& VarName::EmptyText() {
    static const std::string* empty = new std::string;
    return *empty;
}

const std::string& VarName::TextOf(const Shared* s) { return s->text; }

void VarName::Replace(const VarName& o) {
    if (o.shared_) o.AddRef();
    if (shared_) Release();
    shared_ = o.shared_;
}

void VarName::Set(std::string_view text) {
    if (text.empty()) return;
    NamePool& pool = Pool();
    std::lock_guard<std::mutex> g(pool.lock);
    auto it = pool.byText.find(text);
    if (it != pool.byText.end()) {
        it->second->refs.fetch_add(1, std::memory_order_relaxed);
        shared_ = it->second.get();
        return;
    }
    auto s = std::make_unique<Shared>();
    s->text.assign(text);
    shared_ = s.get();
    pool.byText.emplace(std::string_view(s->text), std::move(s));
}

void VarName::AddRef() const { shared_->refs.fetch_add(1, std::memory_order_relaxed); }

// A reference that is not the last one goes without the lock. The last one may only go under the
// pool's lock: Set finds and counts a name under it, so nobody can take the name while it goes.
void VarName::Release() {
    Shared* s = shared_;
    shared_ = nullptr;
    uint32_t r = s->refs.load(std::memory_order_relaxed);
    while (r > 1)
        if (s->refs.compare_exchange_weak(r, r - 1, std::memory_order_acq_rel, std::memory_order_relaxed)) return;
    NamePool& pool = Pool();
    std::lock_guard<std::mutex> g(pool.lock);
    if (s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) pool.byText.erase(std::string_view(s->text));
}

size_t VarName::PoolSize() {
    NamePool& pool = Pool();
    std::lock_guard<std::mutex> g(pool.lock);
    return pool.byText.size();
}
