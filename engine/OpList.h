// The commands of a compiled flow in index order. While the flow compiles the list holds their
// addresses. Once the compile is complete, a list whose commands all sit in the flow's arena is
// kept as their places in it (block and offset), which are the same in every copy of a script
// (each copy compiles the same commands in the same order): one array of places is held once in
// the process for all the copies that have it, and freed with the last of them. Commands added
// later (statements compiled at run time) follow as addresses of their own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

class OpArena;
class TagOper;

class OpList {
public:
    OpList() = default;
    OpList(const OpList&) = delete;
    OpList& operator=(const OpList&) = delete;
    ~OpList() { clear(); }

    size_t size() const { return SharedSize() + tail_.size(); }
    bool empty() const { return size() == 0; }
    TagOper* operator[](size_t i) const {
        const size_t n = SharedSize();
        return i < n ? Placed(i) : tail_[i - n];
    }
    TagOper* back() const { return (*this)[size() - 1]; }
    void push_back(TagOper* op) { tail_.push_back(op); }
    void pop_back();
    void clear();
    // The list is complete: its commands are kept by their places in arena when they all sit
    // there (else the list keeps their addresses, without growth slack).
    void Share(const OpArena* arena);

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = TagOper*;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = TagOper*;
        iterator(const OpList* list, size_t i) : list_(list), i_(i) {}
        TagOper* operator*() const { return (*list_)[i_]; }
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
        const OpList* list_;
        size_t i_;
    };
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, size()); }

    struct Places;   // a shared array of places
    // Distinct arrays of places alive in the process.
    static size_t SharedCount();

private:
    size_t SharedSize() const;
    TagOper* Placed(size_t i) const;
    // Back to addresses only (the shared array is dropped).
    void Unshare();
    const Places* shared_ = nullptr;
    const OpArena* arena_ = nullptr;
    std::vector<TagOper*> tail_;   // after the shared ones
};
