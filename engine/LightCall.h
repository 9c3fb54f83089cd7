// The light route of a script function's call: a body that is its return() alone runs in place
// while nothing asks for the function's run loop (the loop's entry checks are made before the
// function is claimed). For CallRoute.cpp, which makes the routes the run loops take.
#pragma once
#include "FlowCmds.h"
#include "SysTimers.h"
#include "TelBasic.h"

namespace callroute {

// A parameter's binding other than an integer into a writable value that holds no map: kept out
// of the call's path, which then saves no registers around it. Whether v is a map.
[[gnu::cold, gnu::noinline]] bool BindOther(TagVar* param, const TagVar& v);

// The bytes of a value's number fields, which lie together from dblVal on.
inline constexpr size_t kNumberBytes = offsetof(TagVar, mapId) + sizeof(int32_t) - offsetof(TagVar, dblVal);
static_assert(offsetof(TagVar, func) == offsetof(TagVar, dblVal) + 8 && offsetof(TagVar, intVal) == offsetof(TagVar, func) + 8 &&
              offsetof(TagVar, mapId) == offsetof(TagVar, intVal) + 4 && kNumberBytes == 24);

// A parameter's binding to an integer v as AssignPlain makes it, when the parameter is
// writable and holds no map: its number fields (dblVal, func, intVal, mapId: one run of bytes)
// moved as a block. Whether it was bound.
[[gnu::always_inline]] inline bool BindInt(TagVar* param, const TagVar& v) {
    if (v.type != kVarInt) [[unlikely]] return false;
    if (!param->WritableInt()) {   // an integer parameter keeps its type
        if (param->type == kVarMap || param->readOnly) [[unlikely]] return false;
        param->type = kVarInt;
    }
    std::memcpy(&param->dblVal, &v.dblVal, kNumberBytes);
    return true;
}

// Binds the arguments from the one at index from on (slots of the caller's frame) to f's
// parameters, argument count checked. Whether a parameter took a map: only then has a run that
// writes no parameter one to give back.
[[gnu::always_inline]] inline bool BindParams(TagTelBasic* f, const VarFrame frame, const VarSlot* args, uint32_t from,
                                              uint32_t n) {
    TagVar* param = f->run.params.begin() + from;
    bool mapParam = false;
    for (const VarSlot* a = args + from; a != args + n; ++a, ++param) {
        const TagVar& v = *frame.At(*a);
        if (!BindInt(param, v)) [[unlikely]] mapParam |= BindOther(param, v);
    }
    return mapParam;
}

// Writes each parameter back to its argument (read-only ones excepted), through the caller's
// frame as it is now, and gives back a map a parameter holds.
void WriteBack(TagTelBasic* f, const VarSlot* args, uint32_t n);
// Gives back the maps the parameters hold (only a parameter bound to a map holds one).
void GiveBackMapParams(TagTelBasic* f, uint32_t n);

// Shows f as the running function (the part's shown function and the host's name), out of line.
[[gnu::noinline]] void ShowFunc(TagTelBasic* f);

// Whether f, of the main flow main, is the function the debugger shows as running. A function
// called again while it is still the one shown (its caller shows no name of its own: the main
// flow) is shown already.
[[gnu::always_inline]] inline bool IsShown(const TagTelBasic* main, const TagTelBasic* f) {
    // A main flow is made with its part.
    const FlowMainPart* const part = main->mainPart.get();
    return part && part->shownFunc.load(std::memory_order_relaxed) == f;
}

// The debugger's name of the running function: f runs now.
[[gnu::always_inline]] inline void ShowEntered(TagTelBasic* f) {
    if (!IsShown(f->owner ? f->owner : f, f)) [[unlikely]] ShowFunc(f);
}

// Once a function's run is over: its caller is shown again.
[[gnu::always_inline]] inline void ShowReturned(TagTelBasic* caller) {
    if (caller->owner) {
        caller->owner->MainPart().shownFunc.store(caller, std::memory_order_relaxed);
        Host().ShowName(*caller);
    }
}

}  // namespace callroute

[[gnu::always_inline]] inline bool TagTelBasic::CanRunLight(const TagTelBasic* plainMain) const {
    if (initRet != 0) return false;
    // A function with a light return has an owner, whose line services apply.
    const TagTelBasic* const main = owner;
    TagHbCall* const call = main->pHbCall;
    // What would make the loop pass the opening brace or the return() by its own step.
    if (!call || Host().followsRunLines) return false;
    if (main != plainMain && (main->run.live->stepLimit != 0 || (main->timers && main->timers->Armed())))
        return false;
    // A script function has no parent: its bits are its own.
    return (attention.load(std::memory_order_relaxed) | main->Attention()) == 0;
}

inline bool TagTelBasic::HasHangUpHandler() const {
    return owner->prog.closeIndex > 0;
}

inline bool TagTelBasic::HangUpHandlerDue() const {
    return HasHangUpHandler() && owner->pHbCall->CallState() == 2;
}

[[gnu::always_inline]] inline void TagTelBasic::EnterLight(TagTelBasic* from, const LightReturn& lr) {
    TagTelBasic* const main = owner;
    run.caller = from;
    run.stopFlag.store(false, std::memory_order_release);
    lineNo = main->lineNo;
    pHbCall = main->pHbCall;
    run.ended.store(false, std::memory_order_release);
    run.quitFlag.store(false, std::memory_order_release);
    // No command runs here (the return's argument expressions are calculations): the caller
    // stays the current flow. The return is the command the function is at (the brace's index
    // before it is never seen: nothing runs between).
    run.curIndex.store(lr.retIndex, std::memory_order_relaxed);
}

[[gnu::always_inline]] inline void TagTelBasic::LeaveLight() {
    run.curIndex.store(-1, std::memory_order_relaxed);
    run.ended.store(true, std::memory_order_release);
}

[[gnu::always_inline]] inline void TagTelBasic::RunClaimedLight(TagTelBasic* from, const LightReturn& lr) {
    EnterLight(from, lr);
    // The opening brace's 0 reaches _retVal before the return() runs when anything reads it (a
    // map held is released all the same); then the return() as RunReturn runs it, its Run
    // written out (the return belongs to this flow: _retVal takes its value).
    TagVar* const rv = run.retVal;
    if (rv && (lr.readsRv || rv->type == kVarMap)) StoreRv(rv, 0);
    EndLight(lr, lr.intStep ? RunIntCalcStepAt(lr.oneStep, run.slots.Frame()) : nullptr);
}

[[gnu::always_inline]] inline void TagTelBasic::EndLight(const LightReturn& lr, const TagVar* value) {
    TagVar* const rv = run.retVal;
    if (value) [[likely]] {
        // RunStep's integer path: its target, the return's value and the one variable besides
        // _retVal the return writes, holds no map.
        if (rv) rv->AssignIntFirst(*value);
        run.curOp = nullptr;
    } else {
        RunLightArgs(lr, run.slots.Frame(), rv);
    }
    LeaveLight();
}

[[gnu::always_inline]] inline void TagCall::StoreTarget(const VarFrame frame, const TagVar& value) const {
    const TagVarRef& t = Target();
    if (t.var.Empty()) return;
    if (t.index.Empty()) frame.At(t.var)->AssignIntFirst(value);
    else t.Store(value);
}

// The integer path runs here and calls nothing: a function whose return is one integer step,
// that writes only its own variables, with integer arguments, shown already, whose result goes
// into a writable _retVal that holds no map and to no target or a plain writable one. Any other
// case goes on in one of the paths out of line (CallRoute.cpp) from where it parts, nothing
// written twice.
template <bool kPlain, bool kMayOweRv, bool kHangUpLooked>
TagCall::Light TagCall::RunLight(TagTelBasic* caller, VarFrame frame, const TagTelBasic* plainMain) {
    const TagVar* const fv = frame.At(func_);
    if (fv->type != kVarFunc || !fv->func) return {};
    TagTelBasic* const f = fv->func;
    const uint32_t n = argCount_;
    // A refusal, and a wrong argument count, are the other route's to report.
    const LightReturn* const lr = f->prog.LightTaking(static_cast<int>(n));
    if (!lr || !f->CanRunLight(plainMain)) return {};
    if constexpr (!kHangUpLooked)
        if (f->HasHangUpHandler()) [[unlikely]] return RunLightAfterHangUpLook<kPlain, kMayOweRv>(caller, frame, plainMain);
    if (!f->Built()) [[unlikely]] return ClaimLight<kPlain, kMayOweRv>(caller, frame, f, lr);
    if (!f->ClaimBuilt()) return {};
    // f's _retVal, written below as StoreRv and AssignIntFirst write a writable one that holds
    // no map (nothing below can give it one).
    TagVar* const rv = f->run.retVal;
    if (!lr->intStep || !lr->keepsArgs || !rv || !rv->TakesPlain()) [[unlikely]]
        return RunLightFrom<kPlain, kMayOweRv>(caller, frame, f, lr, 0);
    const VarSlot* const args = args_;   // read once: the assignments below cannot change it
    TagVar* const params = f->run.params.begin();
    for (uint32_t i = 0; i < n; ++i)
        if (!callroute::BindInt(params + i, *frame.At(args[i]))) [[unlikely]]
            return RunLightFrom<kPlain, kMayOweRv>(caller, frame, f, lr, i);
    // A function with a light return has an owner (CanRunLight).
    if (!callroute::IsShown(f->owner, f)) [[unlikely]] return RunLightFrom<kPlain, kMayOweRv>(caller, frame, f, lr, n);
    // RunClaimedLight's path for an integer step.
    f->EnterLight(caller, *lr);
    if (lr->readsRv) rv->StoreWholeInt(0);
    const TagVar* const value = RunIntReadyStep(lr->oneStep, f->run.slots.Frame());
    if (!value || value->type != kVarInt) [[unlikely]]
        return EndLightStep<kPlain, kMayOweRv>(caller, frame, f, lr, value);
    rv->AssignPlain(*value);
    f->run.curOp = nullptr;
    f->LeaveLight();
    // The arguments are as they were (keepsArgs), no parameter took a map. FinishLight's path
    // for a main-flow caller whose _retVal is writable and holds no map: with the integer in
    // rv, the caller's _retVal may be left owed, and the target written as AssignIntFirst writes.
    TagVar* const crv = caller->run.retVal;
    if (caller->owner || !crv || !crv->TakesPlain()) [[unlikely]]
        return FinishLight<kPlain, kMayOweRv>(caller, frame, f, lr, false);
    TagVar* target = nullptr;
    if constexpr (kPlain) {
        const TagVarRef& t = Target();
        if (!t.var.Empty()) {
            target = frame.At(t.var);
            if (!t.index.Empty() || !target->TakesPlain()) [[unlikely]]
                return FinishLight<kPlain, kMayOweRv>(caller, frame, f, lr, false);
        }
    }
    if constexpr (!kMayOweRv) crv->AssignPlain(*rv);
    if (target) target->AssignPlain(*rv);
    // Read before the release: once released, another line may claim f and write rv.
    const int r = rv->intVal;
    f->ReleaseClaim();
    return {r, true, kMayOweRv};
}
