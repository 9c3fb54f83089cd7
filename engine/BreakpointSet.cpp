/*
 * Keeps command indexes in a sorted vector, allocated on first use and reached through an atomic
 * pointer. Changes happen under the mutex and end by publishing the vector's size. Readers test
 * the pointer and that size first, so only a lookup in a non-empty set takes the lock.
 */
#include "BreakpointSet.h"

#include <algorithm>
#include <mutex>
#include <vector>

struct BreakpointSet::Indexes {
    mutable std::mutex lock;
    std::vector<int> sorted;          // each index once
    std::atomic<size_t> count{0};     // sorted's size, read without the lock
    // Call with the lock held after changing sorted: a stale 0 would make Has miss a new
    // breakpoint.
    void Publish() { count.store(sorted.size(), std::memory_order_release); }
};

BreakpointSet::~BreakpointSet() { delete indexes_.load(std::memory_order_acquire); }

BreakpointSet::Indexes* BreakpointSet::Made() {
    if (Indexes* p = indexes_.load(std::memory_order_acquire)) return p;
    auto fresh = std::make_unique<Indexes>();
    Indexes* expected = nullptr;
    // On failure expected receives the winner's pointer, and fresh frees the spare object on
    // return.
    if (indexes_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel))
        return fresh.release();
    return expected;   // another thread made it first
}

void BreakpointSet::Set(int index, bool on) {
    // Turning an index off in an empty set allocates nothing.
    if (!on && Empty()) return;
    Indexes& s = *Made();
    std::lock_guard<std::mutex> g(s.lock);
    auto at = std::lower_bound(s.sorted.begin(), s.sorted.end(), index);
    const bool there = at != s.sorted.end() && *at == index;
    // Inserting at the lower bound keeps the order binary_search needs: 7 goes before 9 in 2, 5,
    // 9.
    if (on && !there) s.sorted.insert(at, index);
    else if (!on && there) s.sorted.erase(at);
    s.Publish();
}

bool BreakpointSet::Has(int index) const {
    const Indexes* s = indexes_.load(std::memory_order_acquire);
    if (!s || s->count.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> g(s->lock);
    return std::binary_search(s->sorted.begin(), s->sorted.end(), index);
}

bool BreakpointSet::Empty() const {
    const Indexes* s = indexes_.load(std::memory_order_acquire);
    return !s || s->count.load(std::memory_order_acquire) == 0;
}

void BreakpointSet::Clear() {
    Indexes* s = indexes_.load(std::memory_order_acquire);
    if (!s) return;
    std::lock_guard<std::mutex> g(s->lock);
    s->sorted.clear();
    s->Publish();
}

void BreakpointSet::DropFrom(int n) {
    Indexes* s = indexes_.load(std::memory_order_acquire);
    if (!s) return;
    std::lock_guard<std::mutex> g(s->lock);
    // With 2, 5, 9 held, n = 5 leaves only 2.
    s->sorted.erase(std::lower_bound(s->sorted.begin(), s->sorted.end(), n), s->sorted.end());
    s->Publish();
}
