// Memory for the commands of one compiled flow and its script functions, and for the variables
// their compile declares (VarTable::PlaceIn): taken in blocks and handed out in order, so that an
// object costs its own size and no allocator bookkeeping. The blocks go back all at once with the
// flow.
//
// Commands (TagOper) take their memory from the arena active on the thread (OpArenaScope: a
// flow's compile and its destruction) and from the heap otherwise, so that statements compiled
// at run time ("RunLine(") and freed again right away do not grow the arena. Deleting a command
// gives its memory back to the heap unless the active arena holds it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class OpArena {
public:
    OpArena() = default;
    OpArena(const OpArena&) = delete;
    OpArena& operator=(const OpArena&) = delete;

    // n bytes aligned to 8; large requests come from the heap (Holds is false for them).
    void* Take(size_t n);
    bool Holds(const void* p) const;
    // Bytes in blocks.
    size_t Size() const;
    // The place of p in the arena (its block in the top 16 bits, its offset in the low 16), the
    // same in every arena that was handed the same requests; false when the arena does not hold p.
    bool Locate(const void* p, uint32_t* place) const;
    // Calls f(bytes, n) for the bytes of each block handed out so far (blocks in order).
    template <class F>
    void ForEachUsed(F&& f) const {
        for (size_t i = 0; i < blocks_.size(); ++i)
            f(static_cast<const char*>(blocks_[i].bytes.get()), i + 1 == blocks_.size() ? used_ : blocks_[i].size);
    }
    // The address of a place Locate gave.
    void* At(uint32_t place) const { return blocks_[place >> 16].bytes.get() + (place & 0xFFFF); }

    // The blocks grow from kFirstBlockBytes to kBlockBytes, so that a small script's flow (and
    // each line has one) keeps a small arena.
    static constexpr size_t kFirstBlockBytes = 1024;
    static constexpr size_t kBlockBytes = 8192;

    // n bytes from the active arena (OpArenaScope), else from the heap; Delete gives p back to
    // the heap unless the active arena holds it.
    static void* New(size_t n);
    static void Delete(void* p) noexcept;

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t size;
    };
    std::vector<Block> blocks_;
    size_t used_ = 0;   // in the last block
};

// Makes arena the one commands are taken from on this thread while the scope lasts (null: the
// heap), and restores the previous one.
class OpArenaScope {
public:
    explicit OpArenaScope(OpArena* arena);
    ~OpArenaScope();
    OpArenaScope(const OpArenaScope&) = delete;
    OpArenaScope& operator=(const OpArenaScope&) = delete;

    static OpArena* Active();

private:
    OpArena* saved_;
};
