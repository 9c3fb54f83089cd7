/*
 * Stores a list of commands as arena places in a reference-counted array, followed by a private
 * tail of plain pointers. Share moves the tail into such an array through a process-wide registry,
 * and Unshare turns everything back into pointers. Lists over different arenas can use one array
 * because each resolves the places against its own arena, which must stay alive while the list is
 * in shared form.
 */
#include "OpList.h"

#include "OpArena.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <new>
#include <unordered_map>

struct OpList::Places {
    size_t hash;
    size_t n;
    size_t holders;
    const uint32_t* Values() const { return reinterpret_cast<const uint32_t*>(this + 1); }
};

namespace {
struct Registry {
    std::mutex lock;
    std::unordered_multimap<size_t, OpList::Places*> byHash;
};
// Never destroyed: flows that outlive static destruction still drop their holds.
Registry& TheRegistry() {
    static Registry* r = new Registry;
    return *r;
}

const OpList::Places* Hold(const std::vector<uint32_t>& places) {
    size_t h = places.size();
    for (uint32_t p : places) h = h * 1000003u ^ std::hash<uint32_t>()(p);
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    auto [from, to] = r.byHash.equal_range(h);
    for (auto it = from; it != to; ++it) {
        OpList::Places* s = it->second;
        // Equal hashes do not prove equal sequences, so the contents are compared too.
        if (s->n == places.size() && std::equal(places.begin(), places.end(), s->Values())) {
            s->holders++;
            return s;
        }
    }
    void* mem = ::operator new(sizeof(OpList::Places) + places.size() * sizeof(uint32_t));
    auto* s = new (mem) OpList::Places{h, places.size(), 1};
    std::copy(places.begin(), places.end(), reinterpret_cast<uint32_t*>(s + 1));
    r.byHash.emplace(h, s);
    return s;
}

void Drop(const OpList::Places* shared) {
    if (!shared) return;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    auto* s = const_cast<OpList::Places*>(shared);
    if (--s->holders != 0) return;
    auto [from, to] = r.byHash.equal_range(s->hash);
    for (auto it = from; it != to; ++it) {
        if (it->second == s) {
            r.byHash.erase(it);
            break;
        }
    }
    ::operator delete(s);
}
}  // namespace

size_t OpList::SharedSize() const { return shared_ ? shared_->n : 0; }

TagOper* OpList::Placed(size_t i) const { return static_cast<TagOper*>(arena_->At(shared_->Values()[i])); }

// Pointers are gathered before the hold is dropped, since Drop may free the array they are read
// from. Shared elements go first, which keeps the order.
void OpList::Unshare() {
    if (!shared_) return;
    std::vector<TagOper*> all;
    all.reserve(size());
    for (size_t i = 0; i < shared_->n; ++i) all.push_back(Placed(i));
    all.insert(all.end(), tail_.begin(), tail_.end());
    Drop(shared_);
    shared_ = nullptr;
    arena_ = nullptr;
    tail_.swap(all);
}

void OpList::pop_back() {
    // Other lists may use the shared array, so it is not changed; its elements move to the tail
    // first. The list must not be empty.
    if (tail_.empty()) Unshare();
    tail_.pop_back();
}

void OpList::clear() {
    Drop(shared_);
    shared_ = nullptr;
    arena_ = nullptr;
    std::vector<TagOper*>().swap(tail_);
}

void OpList::Share(const OpArena* arena) {
    if (tail_.empty()) return;
    if (shared_ && arena != arena_) Unshare();
    std::vector<uint32_t> places;
    if (arena) {
        places.reserve(size());
        for (size_t i = 0; i < SharedSize(); ++i) places.push_back(shared_->Values()[i]);
        for (TagOper* op : tail_) {
            uint32_t p;
            if (!arena->Locate(op, &p)) break;
            places.push_back(p);
        }
    }
    // One command outside the arena keeps the whole list as pointers: with the second of three on
    // the heap, the loop stops at 1 place against 3 elements.
    if (!arena || places.size() != size()) {
        Unshare();
        tail_.shrink_to_fit();
        return;
    }
    // The new hold is taken before the old one is dropped, so a failed allocation leaves the
    // shared part valid.
    const Places* held = Hold(places);
    Drop(shared_);
    shared_ = held;
    arena_ = arena;
    std::vector<TagOper*>().swap(tail_);
}

size_t OpList::SharedCount() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    return r.byHash.size();
}
