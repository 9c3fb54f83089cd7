// The variables of a flow, found by name through a hash (a script may hold tens of thousands),
// and the literal constants of its compiled program.
#pragma once
#include "Var.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Variables in the order they were made; a name finds the first variable that carries it.
class VarTable {
public:
    using List = std::vector<std::unique_ptr<TagVar>>;
    size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }
    const std::unique_ptr<TagVar>& operator[](size_t i) const { return list_[i]; }
    const std::unique_ptr<TagVar>& back() const { return list_.back(); }
    List::const_iterator begin() const { return list_.begin(); }
    List::const_iterator end() const { return list_.end(); }

    // Takes a variable whose name is set.
    TagVar* Add(std::unique_ptr<TagVar> v);
    // The index of the first variable of this name, or -1.
    int Find(std::string_view name) const;
    // Drops the variables made after the first n.
    void Truncate(size_t n);
    void Clear();
    // Gives back the growth slack (the table is complete).
    void ShrinkToFit();

private:
    // The index: open addressing with linear probing over positions in list_ (-1 for a free
    // slot), hashed on the variables' own names; a power of two long, at most 3/4 full.
    size_t SlotOf(std::string_view name) const;   // the name's slot, or the free slot it would take
    void Rehash(size_t slots);
    void EraseSlot(size_t slot);
    List list_;
    std::unique_ptr<int32_t[]> index_;
    size_t slots_ = 0;
    size_t indexed_ = 0;
};

// The literal constants a flow's commands use: one reference into the process-wide pool per
// use, in the order the compiler met them (a value may repeat).
class ConstTable {
public:
    ConstTable() = default;
    ConstTable(const ConstTable&) = delete;
    ConstTable& operator=(const ConstTable&) = delete;
    ~ConstTable() { Truncate(0); }
    size_t size() const { return list_.size(); }
    const TagVar* operator[](size_t i) const { return list_[i]; }
    // The read-only value of a literal's text: a string (type 1), an integer (2) or a double (3).
    TagVar* Get(int type, const std::string& text);
    // Drops the uses after the first n (a run-time compile's own).
    void Truncate(size_t n);
    void ShrinkToFit() { list_.shrink_to_fit(); }

private:
    std::vector<const TagVar*> list_;
};
