// Arrays of values held once in the process for every holder that made the same array (every line
// compiles the same script, so its copies list the same things): found by content, counted by
// their holders, freed with the last of them. Tag keeps the arrays of different lists apart.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <mutex>
#include <new>
#include <unordered_map>

template <class T, class Tag>
class SharedArray {
public:
    size_t Size() const { return n_; }
    const T* Values() const { return reinterpret_cast<const T*>(this + 1); }

    // The shared array of these n values, with one more holder; *found tells whether it was
    // there already.
    static const SharedArray* Hold(const T* values, size_t n, bool* found = nullptr) {
        size_t h = n;
        for (size_t i = 0; i < n; ++i) h = h * 1000003u ^ std::hash<T>()(values[i]);
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> g(r.lock);
        auto [from, to] = r.byHash.equal_range(h);
        for (auto it = from; it != to; ++it) {
            SharedArray* a = it->second;
            if (a->n_ == n && std::equal(values, values + n, a->Values())) {
                a->holders_++;
                if (found) *found = true;
                return a;
            }
        }
        void* mem = ::operator new(sizeof(SharedArray) + n * sizeof(T));
        auto* a = new (mem) SharedArray(h, n);
        std::copy(values, values + n, reinterpret_cast<T*>(a + 1));
        r.byHash.emplace(h, a);
        if (found) *found = false;
        return a;
    }
    // Drops a hold; the last holder's drop calls lastGone(values, n) (outside the registry's
    // lock) and frees the array.
    template <class F>
    static void Drop(const SharedArray* shared, F&& lastGone) {
        if (!shared) return;
        auto* a = const_cast<SharedArray*>(shared);
        {
            Registry& r = TheRegistry();
            std::lock_guard<std::mutex> g(r.lock);
            if (--a->holders_ != 0) return;
            auto [from, to] = r.byHash.equal_range(a->hash_);
            for (auto it = from; it != to; ++it) {
                if (it->second == a) {
                    r.byHash.erase(it);
                    break;
                }
            }
        }
        lastGone(a->Values(), a->n_);
        ::operator delete(a);
    }
    static void Drop(const SharedArray* shared) {
        Drop(shared, [](const T*, size_t) {});
    }
    // Distinct arrays alive.
    static size_t Count() {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> g(r.lock);
        return r.byHash.size();
    }

private:
    SharedArray(size_t hash, size_t n) : hash_(hash), n_(n) {}
    struct Registry {
        std::mutex lock;
        std::unordered_multimap<size_t, SharedArray*> byHash;
    };
    // Never destroyed: holders that outlive static destruction still drop their holds.
    static Registry& TheRegistry() {
        static Registry* r = new Registry;
        return *r;
    }

    size_t hash_;
    size_t n_;
    size_t holders_ = 1;
};
