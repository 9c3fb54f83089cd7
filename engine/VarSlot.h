// A compiled command's reference to a variable: its position in the slot table of the flow it was
// compiled in. Commands hold slots, never addresses, so that a compiled command keeps nothing of
// the line it runs for: the slot is resolved against the frame of the flow that runs it now (the
// frame the run loop makes current on its thread).
#pragma once
#include "Var.h"

#include <cstdint>

class VarFrame;

namespace runctx {
// The frame the running flow's slots resolve against; null outside any run.
extern thread_local constinit const VarFrame* t_frame [[gnu::tls_model("initial-exec")]];
}  // namespace runctx

class VarSlot {
public:
    constexpr VarSlot() = default;
    // Slot 0 of every table names no variable: an empty slot resolves to null like any other.
    static constexpr VarSlot At(uint32_t index) { return VarSlot(index); }
    constexpr bool Empty() const { return raw_ == 0; }
    constexpr explicit operator bool() const { return raw_ != 0; }
    constexpr uint32_t Raw() const { return raw_; }
    constexpr bool operator==(const VarSlot&) const = default;

    // The variable in the running flow (null for an empty slot).
    inline TagVar* get() const;
    TagVar* operator->() const { return get(); }
    TagVar& operator*() const { return *get(); }

private:
    constexpr explicit VarSlot(uint32_t raw) : raw_(raw) {}
    uint32_t raw_ = 0;
};
static_assert(sizeof(VarSlot) == 4);

// A flow's variables by slot: the addresses of the variables its commands reach (its own, its
// parameters, its main flow's, its literal constants), one indexed load from one base. The flow's
// slot table keeps the base current as it grows (SlotTable.h).
class VarFrame {
public:
    // The variable of s; null for an empty slot.
    [[gnu::always_inline]] TagVar* At(VarSlot s) const { return base_[s.Raw()]; }
    void Set(TagVar* const* base) { base_ = base; }

private:
    TagVar* const* base_ = nullptr;
};

// The running flow's frame (a run is current on the thread).
[[gnu::always_inline]] inline const VarFrame& CurrentFrame() { return *runctx::t_frame; }

inline TagVar* VarSlot::get() const { return runctx::t_frame->At(*this); }

// Makes frame current on the thread while the scope lasts (a run whose commands resolve against
// another flow's frame than the current flow's own, e.g. a script function's return run in place
// by its caller).
class FrameScope {
public:
    explicit FrameScope(const VarFrame* frame) : saved_(runctx::t_frame) { runctx::t_frame = frame; }
    ~FrameScope() { runctx::t_frame = saved_; }
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;

private:
    const VarFrame* saved_;
};
