// The slot table of a flow: the variables its compiled commands reach (its own, its parameters,
// its main flow's, its literal constants), each by the slot the compiler gave it (VarSlot.h), so
// that a slot resolves with one indexed load however the variable is reached. A variable has one
// slot: two slots never name one variable. Slot 0 names none.
#pragma once
#include "VarSlot.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class SlotTable {
public:
    SlotTable() { Reframe(); }
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;

    // The slot of the variable at v, made on its first use.
    VarSlot Slot(TagVar* v);
    // The slot of the variable at v, or an empty one.
    VarSlot Find(const TagVar* v) const;
    // The variable at v goes (the flow drops its last own variable): a later one at its address
    // gets a slot of its own.
    void Forget(const TagVar* v);
    size_t size() const { return body_ ? body_->addr.size() : 1; }
    // The table names these variables by slot (addrs[0], slot 0, is null); a sealed table.
    void Load(std::vector<TagVar*> addrs);
    // Drops the slots made after the first n (a compile at run time ends); slot 0 stays.
    void Truncate(size_t n);
    // The compile is complete: the lookup goes (made again by a compile at run time) and the
    // list gives back its slack.
    void Seal();
    const VarFrame& Frame() const { return frame_; }

private:
    using Lookup = std::unordered_map<const TagVar*, uint32_t>;
    // The slots (addr[0] null) and their lookup by address, made with the first slot: a table
    // that names no variable (a function not built yet) is its frame and one null pointer, and
    // holds no memory of its own.
    struct Body {
        std::vector<TagVar*> addr;
        std::unique_ptr<Lookup> lookup;
    };
    // The lookup of slots by address, made from the list when a compile needs it.
    Lookup& Indexed();
    // The frame on the list, or on the shared slot 0 while the table names nothing.
    void Reframe();
    VarFrame frame_;
    std::unique_ptr<Body> body_;
};
