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

// Binds the arguments (slots of the caller's frame) to f's parameters, argument count checked.
// Whether a parameter took a map: only then has a run that writes no parameter one to give back.
[[gnu::always_inline]] inline bool BindParams(TagTelBasic* f, const VarFrame frame, const VarSlot* args, uint32_t n) {
    TagVar* param = f->run.params.begin();
    bool mapParam = false;
    for (const VarSlot* a = args; a != args + n; ++a, ++param) {
        const TagVar& v = *frame.At(*a);
        if (v.type == kVarInt && param->type != kVarMap && !param->readOnly) [[likely]] {
            // AssignPlain's copy, its number fields (dblVal, func, intVal, mapId: one run of
            // bytes) moved as a block.
            param->type = kVarInt;
            std::memcpy(&param->dblVal, &v.dblVal, kNumberBytes);
        } else {
            mapParam |= BindOther(param, v);
        }
    }
    return mapParam;
}

// Writes each parameter back to its argument (read-only ones excepted), through the caller's
// frame as it is now, and gives back a map a parameter holds.
void WriteBack(TagTelBasic* f, const VarSlot* args, uint32_t n);
// Gives back the maps the parameters hold (only a parameter bound to a map holds one).
void GiveBackMapParams(TagTelBasic* f, uint32_t n);

// Shows f as the running function (the part's shown function and the host's name), out of line.
[[gnu::noinline]] void ShowFunc(TagTelBasic* main, TagTelBasic* f);

// The debugger's name of the running function: f runs now. A function called again while it is
// still the one shown (its caller shows no name of its own: the main flow) is shown already.
[[gnu::always_inline]] inline void ShowEntered(TagTelBasic* f) {
    TagTelBasic* const main = f->owner ? f->owner : f;
    // A main flow is made with its part.
    const FlowMainPart* const part = main->mainPart.get();
    if (part && part->shownFunc == f) [[likely]] return;
    ShowFunc(main, f);
}

// Once a function's run is over: its caller is shown again.
[[gnu::always_inline]] inline void ShowReturned(TagTelBasic* caller) {
    if (caller->owner) {
        caller->owner->MainPart().shownFunc = caller;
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
    return (attention.load(std::memory_order_relaxed) | main->Attention()) == 0 &&
           !(main->prog.closeIndex > 0 && call->CallState() == 2);
}

[[gnu::always_inline]] inline void TagTelBasic::RunClaimedLight(TagTelBasic* from, const LightReturn& lr) {
    TagTelBasic* const main = owner;
    run.caller = from;
    run.stopFlag.store(false, std::memory_order_release);
    lineNo = main->lineNo;
    pHbCall = main->pHbCall;
    run.ended.store(false, std::memory_order_release);
    run.quitFlag.store(false, std::memory_order_release);
    // The opening brace's 0 reaches _retVal before the return() runs when anything reads it (a
    // map held is released all the same); then the return() as RunReturn runs it, its Run
    // written out (the return belongs to this flow: _retVal takes its value).
    TagVar* const rv = run.retVal;
    // No command runs here (the return's argument expressions are calculations): the caller
    // stays the current flow. The return is the command the function is at (the brace's index
    // before it is never seen: nothing runs between).
    run.curIndex.store(lr.retIndex, std::memory_order_relaxed);
    if (rv && (lr.readsRv || rv->type == kVarMap)) StoreRv(rv, 0);
    const VarFrame frame = run.slots.Frame();
    const TagVar* value;
    if (lr.intStep && (value = RunIntCalcStepAt(lr.oneStep, frame))) [[likely]] {
        // RunStep's integer path: its target, the return's value and the one variable besides
        // _retVal the return writes, holds no map.
        if (rv) rv->AssignIntFirst(*value);
        run.curOp = nullptr;
    } else {
        RunLightArgs(lr, frame, rv);
    }
    run.curIndex.store(-1, std::memory_order_relaxed);
    run.ended.store(true, std::memory_order_release);
}

[[gnu::always_inline]] inline void TagCall::StoreTarget(const VarFrame frame, const TagVar& value) const {
    const TagVarRef& t = Target();
    if (t.var.Empty()) return;
    if (t.index.Empty()) frame.At(t.var)->AssignIntFirst(value);
    else t.Store(value);
}

template <bool kPlain, bool kMayOweRv>
TagCall::Light TagCall::RunLight(TagTelBasic* caller, VarFrame frame,
                                                               const TagTelBasic* plainMain) {
    const TagVar* const fv = frame.At(func_);
    if (fv->type != kVarFunc || !fv->func) return {};
    TagTelBasic* const f = fv->func;
    const uint32_t n = argCount_;
    // A refusal, and a wrong argument count, are the other route's to report.
    const LightReturn* const lr = f->prog.LightTaking(static_cast<int>(n));
    if (!lr || !f->CanRunLight(plainMain) || !f->TryClaim()) return {};
    const VarSlot* const args = args_;   // read once: the assignments below cannot change it
    const bool mapParam = callroute::BindParams(f, frame, args, n);
    callroute::ShowEntered(f);
    f->RunClaimedLight(caller, *lr);
    // A return that writes only the function's own variables leaves each parameter as bound
    // and each argument as it was: writing back would copy the same value again.
    if (!lr->keepsArgs) callroute::WriteBack(f, args, n);
    else if (mapParam) callroute::GiveBackMapParams(f, n);
    callroute::ShowReturned(caller);
    TagVar* const fr = f->run.retVal;
    TagVar* const crv = caller->run.retVal;
    Light light{fr->intVal, true, false};
    if (crv) {
        // An integer result the loop may owe to the caller's _retVal (a writable one that holds
        // no map: what paying it writes is what the copy writes) is left owed; the target takes it
        // from the function's _retVal, which holds the same.
        if constexpr (kMayOweRv) light.owed = fr->type == kVarInt && crv->type != kVarMap && !crv->readOnly;
        if (!light.owed) crv->AssignIntFirst(*fr);
        if constexpr (kPlain) StoreTarget(frame, light.owed ? *fr : *crv);
    } else {
        caller->SetRetVal(*fr);
        if constexpr (kPlain)
            if (const TagVar* r = caller->RetVal()) StoreTarget(frame, *r);
    }
    if (fr->type == kVarMap) fr->ResetToZero();   // the caller holds the map now
    f->ReleaseClaim();
    return light;
}
