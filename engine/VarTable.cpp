/*
 * Holds what a flow's commands address: variables found by name, pooled literal constants and
 * named parameters. Variables sit in a list in the order they were added; past a small count, an
 * index of list positions hashed on their names answers lookups, and adding or dropping at the end
 * keeps the two in step. A variable lives in the arena or on the heap, and its position against
 * the placed count tells which. Constants are counted references into constpool, split into a
 * shared front and a private tail.
 */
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

VarTable::Body& VarTable::Made() {
    if (!body_) body_ = std::make_unique<Body>();
    return *body_;
}

const VarTable::List& VarTable::Items() const {
    static const List kNone;
    return body_ ? body_->list : kNone;
}

// Needs a built index. The mask works because slots is a power of two, and the walk ends because
// at least a quarter of the slots stay free. With 64 slots, a name whose home is 63 tries 63, 0, 1
// and so on.
size_t VarTable::SlotOf(std::string_view name) const {
    const Body& b = *body_;
    const size_t mask = b.slots - 1;
    for (size_t s = HashName(name) & mask;; s = (s + 1) & mask) {
        const int32_t pos = b.index[s];
        if (pos < 0 || b.list[pos]->name == name) return s;
    }
}

void VarTable::Index(int32_t pos) {
    Body& b = *body_;
    const size_t s = SlotOf(b.list[pos]->name.str());
    // A later variable with a name already indexed gets no slot, so the first one stays the one
    // found and indexed counts distinct names.
    if (b.index[s] < 0) {
        b.index[s] = pos;
        b.indexed++;
    }
}

// Builds the index anew over slots positions; the first variable of a name takes its slot.
void VarTable::Rehash(size_t slots) {
    Body& b = *body_;
    b.index = std::make_unique<int32_t[]>(slots);
    std::fill(b.index.get(), b.index.get() + slots, -1);
    b.slots = static_cast<uint32_t>(slots);
    b.indexed = 0;
    for (size_t pos = 0; pos < b.list.size(); ++pos) Index(static_cast<int32_t>(pos));
}

// Backward-shift deletion: the entries after the freed slot that probed past it move up, so
// that every entry stays reachable from its home slot without tombstones.
void VarTable::EraseSlot(size_t slot) {
    Body& b = *body_;
    const size_t mask = b.slots - 1;
    size_t hole = slot;
    for (size_t s = (slot + 1) & mask; b.index[s] >= 0; s = (s + 1) & mask) {
        // Hashes the name again, so the listed variables must still be alive. With the hole at 5
        // and an entry at 7, a home of 4 gives 3 >= 2 and the entry moves; a home of 6 gives 1 >=
        // 2, which fails, and it stays, since a search for it starts past the hole.
        const size_t home = HashName(b.list[b.index[s]]->name.str()) & mask;
        // The entry may fill the hole when its home is not cyclically within (hole, s].
        if (((s - home) & mask) >= ((s - hole) & mask)) {
            b.index[hole] = b.index[s];
            hole = s;
        }
    }
    b.index[hole] = -1;
    b.indexed--;
}

void VarTable::PlaceIn(OpArena* arena) {
    if (!arena) {
        // The placed count stays, so Truncate still knows which variables must not be deleted.
        if (body_) body_->placing.reset();
        return;
    }
    Body& b = Made();
    if (!b.placing) b.placing = std::make_unique<Placement>();
    b.placing->arena = arena;
}

TagVar* VarTable::Add(std::unique_ptr<TagVar> v) {
    Body& b = Made();
    TagVar* p;
    // Placed variables must form the front of the list; once a heap variable follows them, later
    // ones go to the heap too.
    if (b.placing && b.list.size() == b.placed) {
        void* mem;
        void*& spare = b.placing->spare;
        if (spare) {
            mem = spare;
            std::memcpy(&spare, mem, sizeof spare);
        } else {
            mem = b.placing->arena->Take(sizeof(TagVar));
        }
        p = new (mem) TagVar(*v);
        b.placed++;
    } else {
        p = v.release();
    }
    const int32_t pos = static_cast<int32_t>(b.list.size());
    b.list.push_back(p);
    if (b.slots) {
        // The variable is already listed, so Rehash indexes it as well. With 64 slots and 48
        // names, 49 * 4 = 196 exceeds 192 and the index doubles to 128.
        if ((b.indexed + 1) * 4 > b.slots * 3) Rehash(b.slots * 2);
        else Index(pos);
    } else if (b.list.size() > kScanned) {
        Rehash(64);
    }
    return p;
}

int VarTable::Find(std::string_view name) const {
    if (!body_) return -1;
    const Body& b = *body_;
    if (b.slots) return b.index[SlotOf(name)];
    for (size_t i = 0; i < b.list.size(); ++i)
        if (b.list[i]->name == name) return static_cast<int>(i);
    return -1;
}

void VarTable::Truncate(size_t n) {
    if (!body_) return;
    Body& b = *body_;
    while (b.list.size() > n) {
        TagVar* v = b.list.back();
        if (b.slots) {
            const size_t s = SlotOf(v->name.str());
            // A duplicate's name leads to the slot of an earlier variable, which must stay.
            // Dropping from the back means no later duplicate is left to take over a freed slot.
            if (b.index[s] == static_cast<int32_t>(b.list.size()) - 1) EraseSlot(s);
        }
        b.list.pop_back();
        // After the pop, the size equals the dropped variable's position, and positions below
        // placed are arena memory: destroyed in place, not passed to delete.
        if (b.list.size() < b.placed) {
            v->~TagVar();
            b.placed--;
            if (b.placing) {
                std::memcpy(static_cast<void*>(v), &b.placing->spare, sizeof b.placing->spare);
                b.placing->spare = v;
            }
        } else {
            delete v;
        }
    }
}

void VarTable::Clear() {
    Truncate(0);
    if (!body_) return;
    // A table that still places its variables keeps its arena and the spare slots.
    if (!body_->placing) {
        body_.reset();
        return;
    }
    body_->list.clear();
    body_->index.reset();
    body_->slots = 0;
    body_->indexed = 0;
}

void VarTable::ShrinkToFit(const OpArena* arena) {
    if (!body_) return;
    Body& b = *body_;
    b.list.Share(arena);
    if (b.list.size() <= kScanned) {
        b.index.reset();
        b.slots = 0;
        b.indexed = 0;
        return;
    }
    // Finds the smallest size within the 3/4 limit: for 20 distinct names, 80 exceeds 24 and 48,
    // so 8 and 16 are too small and 32 is taken.
    size_t slots = 8;
    while (b.indexed * 4 > slots * 3) slots *= 2;
    if (slots < b.slots) Rehash(slots);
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
    // Pooled values are compared by address. With 100 listed, positions 99 down to 36 are tried.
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
        // Taken before the shared list is dropped, so the kept values stay referenced throughout.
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
        // Other flows may hold the same shared list, so it is not extended: its values are copied
        // in front of the private ones, with references of their own, and the whole is shared
        // anew.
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
    if (!vars_) return;
    Head* const head = HeadOf(vars_);
    for (size_t i = 0; i < head->n; ++i) vars_[i].~TagVar();
    if (head->heap) ::operator delete(static_cast<void*>(head));
}

void ParamList::Make(const std::vector<std::string>& names, OpArena* arena) {
    if (vars_ || names.empty()) return;
    const size_t bytes = sizeof(Head) + names.size() * sizeof(TagVar);
    void* mem = arena ? arena->Take(bytes) : ::operator new(bytes);
    Head* const head = new (mem) Head;
    // Memory the arena does not hold counts as heap memory, which the destructor must free.
    head->heap = !arena || !arena->Holds(mem);
    TagVar* const vars = reinterpret_cast<TagVar*>(head + 1);
    for (const std::string& name : names) {
        TagVar* v = new (vars + head->n++) TagVar();
        v->name = name;
    }
    vars_ = vars;
}

int ParamList::Find(std::string_view name) const {
    for (size_t i = 0; i < size(); ++i)
        if (vars_[i].name == name) return static_cast<int>(i);
    return -1;
}
