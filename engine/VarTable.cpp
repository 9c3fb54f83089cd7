#include "VarTable.h"

#include "ConstPool.h"
#include "OpArena.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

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

void VarTable::Index(int32_t pos) {
    const size_t s = SlotOf(list_[pos]->name.str());
    if (index_[s] < 0) {
        index_[s] = pos;
        indexed_++;
    }
}

// Builds the index anew over slots positions; the first variable of a name takes its slot.
void VarTable::Rehash(size_t slots) {
    index_ = std::make_unique<int32_t[]>(slots);
    std::fill(index_.get(), index_.get() + slots, -1);
    slots_ = static_cast<uint32_t>(slots);
    indexed_ = 0;
    for (size_t pos = 0; pos < list_.size(); ++pos) Index(static_cast<int32_t>(pos));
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

void VarTable::PlaceIn(OpArena* arena) {
    if (!arena) {
        placing_.reset();
        return;
    }
    if (!placing_) placing_ = std::make_unique<Placement>();
    placing_->arena = arena;
}

TagVar* VarTable::Add(std::unique_ptr<TagVar> v) {
    TagVar* p;
    if (placing_ && list_.size() == placed_) {
        void* mem;
        void*& spare = placing_->spare;
        if (spare) {
            mem = spare;
            std::memcpy(&spare, mem, sizeof spare);
        } else {
            mem = placing_->arena->Take(sizeof(TagVar));
        }
        p = new (mem) TagVar(*v);
        placed_++;
    } else {
        p = v.release();
    }
    const int32_t pos = static_cast<int32_t>(list_.size());
    list_.push_back(p);
    if (slots_) {
        if ((indexed_ + 1) * 4 > slots_ * 3) Rehash(slots_ * 2);
        else Index(pos);
    } else if (list_.size() > kScanned) {
        Rehash(64);
    }
    return p;
}

int VarTable::Find(std::string_view name) const {
    if (slots_) return index_[SlotOf(name)];
    for (size_t i = 0; i < list_.size(); ++i)
        if (list_[i]->name == name) return static_cast<int>(i);
    return -1;
}

void VarTable::Truncate(size_t n) {
    while (list_.size() > n) {
        TagVar* v = list_.back();
        if (slots_) {
            const size_t s = SlotOf(v->name.str());
            if (index_[s] == static_cast<int32_t>(list_.size()) - 1) EraseSlot(s);
        }
        list_.pop_back();
        if (list_.size() < placed_) {
            v->~TagVar();
            placed_--;
            if (placing_) {
                std::memcpy(static_cast<void*>(v), &placing_->spare, sizeof placing_->spare);
                placing_->spare = v;
            }
        } else {
            delete v;
        }
    }
}

void VarTable::Clear() {
    Truncate(0);
    list_.clear();
    index_.reset();
    slots_ = 0;
    indexed_ = 0;
}

void VarTable::ShrinkToFit(const OpArena* arena) {
    list_.Share(arena);
    if (list_.size() <= kScanned) {
        index_.reset();
        slots_ = 0;
        indexed_ = 0;
        return;
    }
    size_t slots = 8;
    while (indexed_ * 4 > slots * 3) slots *= 2;
    if (slots < slots_) Rehash(slots);
}

size_t ConstTable::SharedSize() const { return shared_ ? shared_->Size() : 0; }

const TagVar* ConstTable::operator[](size_t i) const {
    const size_t b = SharedSize();
    return i < b ? shared_->Values()[i] : (*list_)[i - b];
}

uint32_t ConstTable::Position(int type, const std::string& text) {
    const TagVar* v = constpool::Take(type, text);
    const size_t n = size();
    const size_t from = n > kRecent ? n - kRecent : 0;
    for (size_t i = n; i-- > from;) {
        if ((*this)[i] == v) {
            constpool::Drop(&v, 1);   // listed: that reference keeps it
            return static_cast<uint32_t>(i);
        }
    }
    if (!list_) list_ = std::make_unique<std::vector<const TagVar*>>();
    list_->push_back(v);
    return static_cast<uint32_t>(n);
}

void ConstTable::Truncate(size_t n) {
    if (n >= size()) return;
    const size_t b = SharedSize();
    if (n < b) {
        // Keeps references of its own to the first n shared values.
        auto own = std::make_unique<std::vector<const TagVar*>>(shared_->Values(), shared_->Values() + n);
        constpool::AddRefs(own->data(), own->size());
        if (list_) constpool::Drop(list_->data(), list_->size());
        constpool::DropList(shared_);
        shared_ = nullptr;
        list_ = std::move(own);
        return;
    }
    constpool::Drop(list_->data() + (n - b), list_->size() - (n - b));
    list_->resize(n - b);
    if (list_->empty()) list_.reset();
}

void ConstTable::Share() {
    if (!list_ || list_->empty()) return;
    if (shared_) {
        std::vector<const TagVar*> all(shared_->Values(), shared_->Values() + shared_->Size());
        constpool::AddRefs(all.data(), all.size());
        constpool::DropList(shared_);
        all.insert(all.end(), list_->begin(), list_->end());
        list_->swap(all);
    }
    shared_ = constpool::ShareList(list_->data(), list_->size());
    list_.reset();
}

void ConstTable::ShareFrom(const ConstTable& other) {
    Truncate(0);
    if (other.size() == 0) return;
    list_ = std::make_unique<std::vector<const TagVar*>>();
    list_->reserve(other.size());
    for (size_t i = 0; i < other.size(); ++i) list_->push_back(other[i]);
    constpool::AddRefs(list_->data(), list_->size());
    Share();
}

ParamList::~ParamList() {
    for (size_t i = 0; i < n_; ++i) vars_[i].~TagVar();
    if (heap_) ::operator delete(vars_);
}

void ParamList::Make(const std::vector<std::string>& names, OpArena* arena) {
    if (vars_ || names.empty()) return;
    const size_t bytes = names.size() * sizeof(TagVar);
    void* mem = arena ? arena->Take(bytes) : ::operator new(bytes);
    heap_ = !arena || !arena->Holds(mem);
    vars_ = static_cast<TagVar*>(mem);
    for (const std::string& name : names) {
        TagVar* v = new (vars_ + n_++) TagVar();
        v->name = name;
    }
}

int ParamList::Find(std::string_view name) const {
    for (uint32_t i = 0; i < n_; ++i)
        if (vars_[i].name == name) return static_cast<int>(i);
    return -1;
}
