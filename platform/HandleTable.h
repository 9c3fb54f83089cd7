// Numbered handles a flow or a subsystem hands to scripts (database sets, sockets, text files,
// plug-ins, server tables): a fixed number of slots; a handle is valid when it lies within the
// slots and its slot is filled, so a closed or stale number is always refused. The table does no
// locking: a table shared between line threads is guarded by its owner.
#pragma once
#include <memory>
#include <utility>
#include <vector>

template <class T>
class HandleTable {
public:
    explicit HandleTable(int capacity) : slots_(capacity > 0 ? capacity : 0) {}

    int Capacity() const { return static_cast<int>(slots_.size()); }

    // Stores the object in the lowest free slot; -1 (and the object is freed) when all are taken.
    int Add(std::unique_ptr<T> obj) {
        if (!obj) return -1;
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (!slots_[i]) {
                slots_[i] = std::move(obj);
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    bool Valid(int h) const { return h >= 0 && h < Capacity() && slots_[h]; }
    T* Get(int h) const { return Valid(h) ? slots_[h].get() : nullptr; }

    // Removes and returns the object (null for an invalid handle).
    std::unique_ptr<T> Take(int h) { return Valid(h) ? std::move(slots_[h]) : nullptr; }
    bool Close(int h) { return Take(h) != nullptr; }

    int Count() const {
        int n = 0;
        for (const auto& s : slots_) n += s ? 1 : 0;
        return n;
    }

    // Calls f(handle, object&) for every filled slot, lowest first.
    template <class F>
    void ForEach(F&& f) {
        for (size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i]) f(static_cast<int>(i), *slots_[i]);
    }

    void Clear() {
        for (auto& s : slots_) s.reset();
    }

private:
    std::vector<std::unique_ptr<T>> slots_;
};
