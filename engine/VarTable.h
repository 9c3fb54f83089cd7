// The variables of a flow, found by name through a hash (a script may hold tens of thousands),
// and the literal constants of its compiled program.
#pragma once
#include "ConstPool.h"
#include "PlaceList.h"
#include "Var.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Variables in the order they were made; a name finds the first variable that carries it. A
// variable keeps its address until it is dropped (commands hold it).
// Once the table is complete (ShrinkToFit) its list is kept as places in the arena (PlaceList.h),
// one array of them for every copy of the script.
class OpArena;
class VarTable {
public:
    using List = PlaceList<TagVar>;
    VarTable() = default;
    VarTable(const VarTable&) = delete;
    VarTable& operator=(const VarTable&) = delete;
    ~VarTable() { Clear(); }
    size_t size() const { return body_ ? body_->list.size() : 0; }
    bool empty() const { return size() == 0; }
    TagVar* operator[](size_t i) const { return body_->list[i]; }
    TagVar* back() const { return body_->list.back(); }
    List::iterator begin() const { return Items().begin(); }
    List::iterator end() const { return Items().end(); }

    // While an arena is set (a compile), the variables added take their memory from it: a
    // compiled flow's variables cost their size and no allocator bookkeeping. Later ones (a
    // run-time compile's, dropped again when it ends) come from the heap. The arena outlives
    // the table.
    void PlaceIn(OpArena* arena);
    OpArena* Placing() const { return body_ && body_->placing ? body_->placing->arena : nullptr; }
    // Takes a variable whose name is set.
    TagVar* Add(std::unique_ptr<TagVar> v);
    // The index of the first variable of this name, or -1.
    int Find(std::string_view name) const;
    // Drops the variables made after the first n.
    void Truncate(size_t n);
    void Clear();
    // Gives back the growth slack (the table is complete); the list is kept as places in arena
    // when every variable sits there.
    void ShrinkToFit(const OpArena* arena);

private:
    // Up to this many variables a name is found by a scan (a script function's few) and the
    // table has no index.
    static constexpr size_t kScanned = 16;
    // The index: open addressing with linear probing over positions in the list (-1 for a free
    // slot), hashed on the variables' own names; a power of two long, at most 3/4 full.
    size_t SlotOf(std::string_view name) const;   // the name's slot, or the free slot it would take
    void Rehash(size_t slots);
    void EraseSlot(size_t slot);
    void Index(int32_t pos);
    // The first placed variables live in arena memory. Only while the table places them (a
    // compile) it keeps the arena and, in spare, a chain of the arena slots of dropped ones (each
    // slot holds the next one's address) for the next variables of the compile.
    struct Placement {
        OpArena* arena = nullptr;
        void* spare = nullptr;
    };
    // The list and its index, made with the first variable (or placement): a table that holds
    // none (a script function not built yet) is one null pointer.
    struct Body {
        List list;
        std::unique_ptr<int32_t[]> index;
        uint32_t slots = 0;
        uint32_t indexed = 0;
        uint32_t placed = 0;
        std::unique_ptr<Placement> placing;
    };
    Body& Made();
    // The list, or an empty one.
    const List& Items() const;
    std::unique_ptr<Body> body_;
};

// A script function's parameters, named: one array made when the function is declared, so
// elements never move (commands hold their addresses). It lives in the compile's arena when the
// declaration places variables there. The array's head (before the first parameter) holds the
// count: a list is one pointer, null while it holds none.
class ParamList {
public:
    ParamList() = default;
    ParamList(const ParamList&) = delete;
    ParamList& operator=(const ParamList&) = delete;
    ~ParamList();
    TagVar& operator[](size_t i) const { return vars_[i]; }
    size_t size() const { return vars_ ? HeadOf(vars_)->n : 0; }
    // Makes the parameters of these names (once), in arena memory when arena is not null.
    void Make(const std::vector<std::string>& names, OpArena* arena);
    // The position of the first parameter of this name, or -1.
    int Find(std::string_view name) const;
    TagVar* begin() const { return vars_; }
    TagVar* end() const { return vars_ + size(); }

private:
    struct alignas(TagVar) Head {
        uint32_t n = 0;
        bool heap = false;   // the array came from the heap, not from an arena block
    };
    static Head* HeadOf(TagVar* vars) { return reinterpret_cast<Head*>(vars) - 1; }
    TagVar* vars_ = nullptr;
};

// The literal constants a flow's commands use: references into the process-wide pool, in the
// order the compiler met them. A value already among the last kRecent listed is not listed
// again (a script function's literals repeat within it), so a value may repeat only far apart.
// Once the compile is complete the list is shared with every flow that listed the same values
// (Share); a run-time compile lists its own after the shared ones.
class ConstTable {
public:
    ConstTable() = default;
    ConstTable(const ConstTable&) = delete;
    ConstTable& operator=(const ConstTable&) = delete;
    ~ConstTable() { Truncate(0); }
    size_t size() const { return SharedSize() + (list_ ? list_->size() : 0); }
    const TagVar* operator[](size_t i) const;
    // The read-only value of a literal's text: a string (type 1), an integer (2) or a double (3).
    // Shared values are read-only: every write into a value checks the flag and refuses.
    TagVar* Get(int type, const std::string& text) { return const_cast<TagVar*>((*this)[Position(type, text)]); }
    // Get's position in the list.
    uint32_t Position(int type, const std::string& text);
    // Drops the uses after the first n (a run-time compile's own).
    void Truncate(size_t n);
    // The list is complete: held once for every flow that lists the same values.
    void Share();
    // This (empty) table lists the values of other, with references of its own.
    void ShareFrom(const ConstTable& other);

private:
    static constexpr size_t kRecent = 64;
    size_t SharedSize() const;
    const constpool::SharedList* shared_ = nullptr;
    // After the shared ones; only while there are any (a compile, a statement compiled at run time).
    std::unique_ptr<std::vector<const TagVar*>> list_;
};
