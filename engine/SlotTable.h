// The slot table of a flow: the variables its compiled commands reach, each by the slot the
// compiler gave it (VarSlot.h). An entry is named by its key, where the variable lives (the flow's
// own table, its parameters, its main flow's table or its literal constants, and the position
// there), and holds its address, so that a slot resolves with one indexed load however the
// variable is reached. A key has one slot: two slots never name one variable.
#pragma once
#include "VarSlot.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

class SlotTable {
public:
    enum Space : uint32_t { kOwn = 0, kParam = 1, kMain = 2, kConst = 3 };
    struct Key {
        Space space;
        uint32_t index;
    };
    SlotTable() { Truncate(0); }
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;

    // The slot of the variable at key, made on its first use (v: its address).
    VarSlot Slot(Key key, TagVar* v);
    // The slot of key, or an empty one.
    VarSlot Find(Key key) const;
    Key KeyOf(VarSlot s) const { return Unpack(keys_[s.Raw()]); }
    // The variable of key went (the flow dropped its last own variable): a later variable at its
    // position gets a slot of its own.
    void Forget(Key key);
    size_t size() const { return addr_.size(); }
    // Drops the slots made after the first n (a compile at run time ends); slot 0, the empty
    // one, stays.
    void Truncate(size_t n);
    // The compile is complete: the lookup goes (made again by a compile at run time) and the
    // lists give back their slack.
    void Seal();
    const VarFrame& Frame() const { return frame_; }

private:
    static constexpr unsigned kSpaceShift = 30;
    static constexpr uint32_t kNoKey = 0xFFFFFFFFu;   // slot 0's
    static uint32_t Pack(Key k) { return (static_cast<uint32_t>(k.space) << kSpaceShift) | k.index; }
    static Key Unpack(uint32_t p) { return {static_cast<Space>(p >> kSpaceShift), p & ((1u << kSpaceShift) - 1)}; }
    void Reindex() const;
    std::vector<TagVar*> addr_;
    std::vector<uint32_t> keys_;   // packed, by slot
    // Packed key to slot; only while the flow compiles (made from keys_ when needed).
    mutable std::unordered_map<uint32_t, uint32_t> lookup_;
    mutable bool indexed_ = false;
    VarFrame frame_;
};
