// The tables behind the handles of the media API (channels, sessions, players, recorders):
// handles are small positive numbers, never addresses, taken from one counter for all tables.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

// The number a handle stands for, or 0 when it cannot be one (0, or above 0x7FFFFFFF).
uint32_t HandleValue(const void* handle);
// The next handle number (1 after 0x7FFFFFFF).
uint32_t NewHandleValue();

template <class T>
class TagHandleTable {
public:
    using Map = std::map<uint32_t, std::unique_ptr<T>>;

    // Lists the object under a new handle; null (the object deleted) when limit objects are
    // listed already (limit 0: no limit).
    void* List(std::unique_ptr<T> obj, size_t limit = 0) {
        std::lock_guard<std::mutex> g(lock_);
        if (limit > 0 && map_.size() >= limit) return nullptr;
        uint32_t h;
        do {
            h = NewHandleValue();
        } while (map_.count(h));
        map_.emplace(h, std::move(obj));
        return reinterpret_cast<void*>(uintptr_t(h));
    }
    T* Find(const void* handle) {
        std::lock_guard<std::mutex> g(lock_);
        auto it = map_.find(HandleValue(handle));
        return it == map_.end() ? nullptr : it->second.get();
    }
    // Unlists the object; the caller deletes it outside the table's lock. Null when unknown.
    std::unique_ptr<T> Unlist(const void* handle) {
        std::lock_guard<std::mutex> g(lock_);
        auto it = map_.find(HandleValue(handle));
        if (it == map_.end()) return nullptr;
        std::unique_ptr<T> obj = std::move(it->second);
        map_.erase(it);
        return obj;
    }
    // Empties the table; the caller deletes what it held.
    Map TakeAll() {
        std::lock_guard<std::mutex> g(lock_);
        Map all;
        all.swap(map_);
        return all;
    }
    size_t Size() {
        std::lock_guard<std::mutex> g(lock_);
        return map_.size();
    }
    // Calls f(T*) for every listed object, under the table's lock.
    template <class F>
    void ForEach(F f) {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& [h, obj] : map_) f(obj.get());
    }

private:
    std::mutex lock_;
    Map map_;
};
