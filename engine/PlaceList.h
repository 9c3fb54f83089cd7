// Objects of a compiled flow in the order it made them (its commands, its variables). While the
// flow compiles the list holds their addresses. Once the compile is complete, a list whose objects
// all sit in the flow's arena is kept as their places in it (block and offset), which are the same
// in every copy of a script (each copy compiles the same objects in the same order): one array of
// places is held once in the process for all the copies that have it, and freed with the last of
// them. Objects added later (by statements compiled at run time) follow as addresses of their own.
#pragma once
#include "OpArena.h"
#include "SharedArray.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

template <class T>
class PlaceList {
public:
    PlaceList() = default;
    PlaceList(const PlaceList&) = delete;
    PlaceList& operator=(const PlaceList&) = delete;
    ~PlaceList() { clear(); }

    size_t size() const { return SharedSize() + TailSize(); }
    bool empty() const { return size() == 0; }
    T* operator[](size_t i) const {
        const size_t n = SharedSize();
        return i < n ? static_cast<T*>(arena_->At(shared_->Values()[i])) : (*tail_)[i - n];
    }
    T* back() const { return (*this)[size() - 1]; }
    void push_back(T* p) {
        if (!tail_) tail_ = std::make_unique<std::vector<T*>>();
        tail_->push_back(p);
    }
    void pop_back() {
        if (TailSize() == 0) Unshare();
        tail_->pop_back();
        if (tail_->empty()) tail_.reset();
    }
    void clear() {
        Places::Drop(shared_);
        shared_ = nullptr;
        arena_ = nullptr;
        tail_.reset();
    }
    // The list is complete: its objects are kept by their places in arena when they all sit
    // there (else the list keeps their addresses, without growth slack).
    void Share(const OpArena* arena);
    // This (empty) list names the objects of other, a complete list that outlives it: its array of
    // places is held once more, or its addresses are copied.
    void ViewOf(const PlaceList& other);

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T*;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = T*;
        iterator(const PlaceList* list, size_t i) : list_(list), i_(i) {}
        T* operator*() const { return (*list_)[i_]; }
        iterator& operator++() {
            ++i_;
            return *this;
        }
        iterator operator++(int) {
            iterator t = *this;
            ++i_;
            return t;
        }
        bool operator==(const iterator& o) const { return i_ == o.i_; }
        bool operator!=(const iterator& o) const { return i_ != o.i_; }

    private:
        const PlaceList* list_;
        size_t i_;
    };
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, size()); }

    // Distinct arrays of places of this kind of list alive in the process.
    static size_t SharedCount() { return Places::Count(); }

private:
    using Places = SharedArray<uint32_t, T>;
    size_t SharedSize() const { return shared_ ? shared_->Size() : 0; }
    size_t TailSize() const { return tail_ ? tail_->size() : 0; }
    // Back to addresses only (the shared array is dropped).
    void Unshare();

    const Places* shared_ = nullptr;
    const OpArena* arena_ = nullptr;
    // After the shared ones; only while there are any (a compile, a statement compiled at run time).
    std::unique_ptr<std::vector<T*>> tail_;
};

template <class T>
void PlaceList<T>::Unshare() {
    if (!shared_) return;
    std::vector<T*> all;
    all.reserve(size());
    for (size_t i = 0; i < size(); ++i) all.push_back((*this)[i]);
    Places::Drop(shared_);
    shared_ = nullptr;
    arena_ = nullptr;
    tail_ = std::make_unique<std::vector<T*>>(std::move(all));
}

template <class T>
void PlaceList<T>::Share(const OpArena* arena) {
    if (TailSize() == 0) return;
    if (shared_ && arena != arena_) Unshare();
    std::vector<uint32_t> places;
    if (arena) {
        places.reserve(size());
        for (size_t i = 0; i < SharedSize(); ++i) places.push_back(shared_->Values()[i]);
        for (T* p : *tail_) {
            uint32_t place;
            if (!arena->Locate(p, &place)) break;
            places.push_back(place);
        }
    }
    if (!arena || places.size() != size()) {
        Unshare();
        tail_->shrink_to_fit();
        return;
    }
    const Places* held = Places::Hold(places.data(), places.size());
    Places::Drop(shared_);
    shared_ = held;
    arena_ = arena;
    tail_.reset();
}

template <class T>
void PlaceList<T>::ViewOf(const PlaceList& other) {
    clear();
    if (other.shared_ && other.TailSize() == 0) {
        shared_ = Places::Hold(other.shared_->Values(), other.shared_->Size());
        arena_ = other.arena_;
        return;
    }
    if (other.empty()) return;
    tail_ = std::make_unique<std::vector<T*>>();
    tail_->reserve(other.size());
    for (size_t i = 0; i < other.size(); ++i) tail_->push_back(other[i]);
}

class TagOper;
// A flow's commands in index order.
using OpList = PlaceList<TagOper>;
