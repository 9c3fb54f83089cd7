// The branches of an if chain whose every condition compares one variable with an integer
// literal by "==", by the variable's value: the run loop takes the branch the conditions tested
// in order would take with one look, while the variable holds an integer. Every chain keeps its
// else-ifs after a table (one that finds nothing when its conditions are no such tests).
#pragma once
#include <cstdint>
#include <span>

class TagOper;

class IfTable {
public:
    // Where the chain goes for one value: the command to run next (past the resolved run of
    // block markers the branch opens with), the index of the command run before it (the run's
    // last marker, or the chain's first if) and the value the conditions leave in their target
    // (1: one of them held, 0: none did).
    struct Way {
        TagOper* go = nullptr;
        int32_t prev = -1;
        int16_t hit = 0;
        // The condition that holds first for the value (0: the first if's, i: the i-th
        // else-if's), -1 for none: the chain's else or exit.
        int16_t branch = -1;
    };
    // The widest range of literals that takes a table.
    static constexpr int64_t kMaxSpan = 64;
    // labels: each condition's literal, the first if's first, then the else-ifs' in order; a
    // table that finds no value (Finds false) for none, for a range wider than kMaxSpan or for
    // more conditions than a way can name. extra bytes follow the ways in the same block (the
    // chain's other parts, see Extra), which is taken like the commands (OpArena).
    static IfTable* Make(std::span<const int32_t> labels, size_t extra);
    static void Free(IfTable* table) noexcept;
    // The table has ways: every value finds its branch here.
    bool Finds() const { return span_ != 0; }
    // The extra bytes after the ways (aligned as a way).
    void* Extra() { return Ways() + span_; }
    const void* Extra() const { return Ways() + span_; }
    IfTable(const IfTable&) = delete;
    IfTable& operator=(const IfTable&) = delete;

    // Sets each way's go and prev from way(branch, go, prev) (see Way::branch).
    template <class F>
    void Fill(F&& way) {
        way(miss_.branch, miss_.go, miss_.prev);
        for (Way* w = Ways(); w != Ways() + span_; ++w) way(w->branch, w->go, w->prev);
    }
    // The way of value v.
    [[gnu::always_inline]] const Way& At(int32_t v) const {
        const uint32_t at = static_cast<uint32_t>(v) - static_cast<uint32_t>(low_);
        return at < span_ ? Ways()[at] : miss_;
    }
    int32_t Low() const { return low_; }
    uint32_t Span() const { return span_; }

private:
    IfTable() = default;
    Way* Ways() { return reinterpret_cast<Way*>(this + 1); }
    const Way* Ways() const { return reinterpret_cast<const Way*>(this + 1); }
    int32_t low_ = 0;
    uint32_t span_ = 0;
    Way miss_;
    // span_ ways follow, the way of value low_ + i at i.
};
static_assert(sizeof(IfTable::Way) == 16 && sizeof(IfTable) % alignof(IfTable::Way) == 0);
