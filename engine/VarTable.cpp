#include "VarTable.h"

#include "ConstPool.h"

#include <algorithm>
#include <functional>

namespace {
size_t HashName(std::string_view name) { return std::hash<std::string_view>()(name); }
}  // namespace

size_t VarTable::SlotOf(std::string_view name) const {
    const size_t mask = slots_ - 1;
    for (size_t s = HashName(name) & mask;; s = (s + 1) & mask) {
        const int32_t pos = index_[s];
        if (pos < 0 || list_[pos]->name == name) return s;
    }
}

void VarTable::Rehash(size_t slots) {
    std::unique_ptr<int32_t[]> old = std::move(index_);
    const size_t oldSlots = slots_;
    index_ = std::make_unique<int32_t[]>(slots);
    std::fill(index_.get(), index_.get() + slots, -1);
    slots_ = slots;
    for (size_t s = 0; s < oldSlots; ++s)
        if (old[s] >= 0) index_[SlotOf(list_[old[s]]->name.str())] = old[s];
}

// Backward-shift deletion: the entries after the freed slot that probed past it move up, so
// that every entry stays reachable from its home slot without tombstones.
void VarTable::EraseSlot(size_t slot) {
    const size_t mask = slots_ - 1;
    size_t hole = slot;
    for (size_t s = (slot + 1) & mask; index_[s] >= 0; s = (s + 1) & mask) {
        const size_t home = HashName(list_[index_[s]]->name.str()) & mask;
        // The entry may fill the hole when its home is not cyclically within (hole, s].
        if (((s - home) & mask) >= ((s - hole) & mask)) {
            index_[hole] = index_[s];
            hole = s;
        }
    }
    index_[hole] = -1;
    indexed_--;
}

TagVar* VarTable::Add(std::unique_ptr<TagVar> v) {
    if ((indexed_ + 1) * 4 > slots_ * 3) Rehash(slots_ ? slots_ * 2 : 8);
    const int32_t pos = static_cast<int32_t>(list_.size());
    list_.push_back(std::move(v));
    const size_t s = SlotOf(list_.back()->name.str());
    if (index_[s] < 0) {
        index_[s] = pos;
        indexed_++;
    }
    return list_.back().get();
}

int VarTable::Find(std::string_view name) const {
    if (slots_ == 0) return -1;
    return index_[SlotOf(name)];
}

void VarTable::Truncate(size_t n) {
    while (list_.size() > n) {
        const size_t s = SlotOf(list_.back()->name.str());
        if (index_[s] == static_cast<int32_t>(list_.size()) - 1) EraseSlot(s);
        list_.pop_back();
    }
}

void VarTable::Clear() {
    list_.clear();
    index_.reset();
    slots_ = 0;
    indexed_ = 0;
}

void VarTable::ShrinkToFit() {
    list_.shrink_to_fit();
    size_t slots = 8;
    while (indexed_ * 4 > slots * 3) slots *= 2;
    if (slots < slots_) Rehash(slots);
}

TagVar* ConstTable::Get(int type, const std::string& text) {
    const TagVar* v = constpool::Take(type, text);
    list_.push_back(v);
    // Shared values are read-only: every write into a value checks the flag and refuses.
    return const_cast<TagVar*>(v);
}

void ConstTable::Truncate(size_t n) {
    if (n >= list_.size()) return;
    constpool::Drop(list_.data() + n, list_.size() - n);
    list_.resize(n);
}
