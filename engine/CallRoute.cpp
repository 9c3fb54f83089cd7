// A script function's call: the light route (LightCall.h) and the route through the function's
// run loop.
#include "LightCall.h"
#include "ProgramLog.h"
#include "RunContext.h"
#include "SysTimers.h"

namespace callroute {

bool BindOther(TagVar* param, const TagVar& v) {
    param->Assign(v);
    return v.type == kVarMap;
}

void ShowFunc(TagTelBasic* f) {
    TagTelBasic* const main = f->owner ? f->owner : f;
    main->MainPart().shownFunc.store(f, std::memory_order_relaxed);
    Host().ShowName(*f);
}

void WriteBack(TagTelBasic* f, const VarSlot* args, uint32_t n) {
    TagVar* const params = f->run.params.begin();
    const VarFrame& now = CurrentFrame();
    for (uint32_t i = 0; i < n; ++i) {
        TagVar* const arg = now.At(args[i]);
        if (!arg->readOnly) arg->Assign(params[i]);
        if (params[i].type == kVarMap) params[i].ResetToZero();
    }
}

void GiveBackMapParams(TagTelBasic* f, uint32_t n) {
    TagVar* const params = f->run.params.begin();
    for (uint32_t i = 0; i < n; ++i)
        if (params[i].type == kVarMap) params[i].ResetToZero();
}

}  // namespace callroute

namespace {

// What a run of a call through the function's loop ends with: the caller shown again, f's
// result fr in the caller's _retVal (a map is the caller's now), f released. The call's result.
int Finish(TagTelBasic* caller, TagTelBasic* f, TagVar* fr) {
    callroute::ShowReturned(caller);
    if (TagVar* crv = caller->run.retVal) crv->AssignIntFirst(*fr);
    else caller->SetRetVal(*fr);
    const int r = fr->intVal;
    if (fr->type == kVarMap) fr->ResetToZero();   // the caller holds the map now
    f->ReleaseClaim();
    return r;
}

}  // namespace

[[gnu::always_inline]] inline void TagTelBasic::ReleaseLightMapVars(const LightReturn& lr) {
    // Every run ends with no own variable but _retVal holding a map: only those the return
    // wrote can hold one after a light run.
    if (lr.writtenCount < 0) {
        ReleaseMapVars();
        return;
    }
    const VarFrame& frame = run.slots.Frame();
    for (int i = 0; i < lr.writtenCount; ++i)
        if (frame.At(lr.written[i])->type == kVarMap) {
            ReleaseMapVars();
            return;
        }
}

void TagTelBasic::RunLightArgs(const LightReturn& lr, const VarFrame frame, TagVar* const rv) {
    TagReturn* const ret = lr.ret;
    if (lr.hasOneStep && !lr.hasTarget) {
        // The step's target, the one variable besides _retVal the return writes, is the only one
        // that can hold a map.
        RunStep(lr.oneStep, frame);
        if (rv) rv->Assign(*frame.At(ret->Value()));
    } else {
        // The return's slots are the function's.
        const FrameScope scope(&frame);
        if (lr.hasOneStep) RunStep(lr.oneStep, frame);
        else ret->RunArgs();
        if (rv) {
            rv->Assign(*frame.At(ret->Value()));
            ret->StoreResult(*rv);
        }
    }
    run.curOp = nullptr;
    ReleaseLightMapVars(lr);
}

int TagCall::RunThroughLoop() {
    TagTelBasic* const caller = CurrentFlow();
    // The caller's frame as it is now (a compile at run time during the call may move it: the
    // arguments are written back through the current one).
    const VarFrame frame = CurrentFrame();
    const TagVar* const fv = frame.At(func_);
    if (fv->type != kVarFunc || !fv->func) {
        LogMsgAlwaysF("Var : '%s' is not function-type : [LINE=%d:%s]", fv->name.c_str(), Line(), SourceLine().c_str());
        return -1;
    }
    TagTelBasic* f = fv->func;
    if (f->prog.ParamCount() != (int)argCount_) {
        LogMsgAlwaysF("function calling err: '%s()' must '%d' paras, real paras only: %d. [FILE=%s:LINE=%d:%s]",
                      f->funcName.c_str(), f->prog.ParamCount(), (int)argCount_, f->fileName.c_str(), Line(),
                      SourceLine().c_str());
        return -2;
    }
    if (!f->TryClaim()) {
        // One parameter set per function: a second run at the same time would share it. The
        // claim comes first, so nothing is written into the parameters of a running function.
        LogMsgAlwaysF("function '%s()' is running already, call refused. [LINE=%d:%s]", f->funcName.c_str(), Line(),
                      SourceLine().c_str());
        TagVar refused;
        refused.SetInt(-3);
        caller->SetRetVal(refused);
        return -3;
    }
    const VarSlot* const args = args_;
    callroute::BindParams(f, frame, args, 0, argCount_);
    callroute::ShowEntered(f);
    f->RunClaimed(caller);
    callroute::WriteBack(f, args, argCount_);
    return Finish(caller, f, f->RetVal());
}

template <bool kPlain, bool kMayOweRv>
TagCall::Light TagCall::RunLightAfterHangUpLook(TagTelBasic* caller, VarFrame frame, const TagTelBasic* plainMain) {
    if (frame.At(func_)->func->HangUpHandlerDue()) return {};
    return RunLight<kPlain, kMayOweRv, true>(caller, frame, plainMain);
}

template <bool kPlain, bool kMayOweRv>
TagCall::Light TagCall::ClaimLight(TagTelBasic* caller, VarFrame frame, TagTelBasic* f, const LightReturn* lr) {
    if (!f->TryClaim()) return {};
    return RunLightFrom<kPlain, kMayOweRv>(caller, frame, f, lr, 0);
}

template <bool kPlain, bool kMayOweRv>
TagCall::Light TagCall::RunLightFrom(TagTelBasic* caller, VarFrame frame, TagTelBasic* f, const LightReturn* lr,
                                     uint32_t bound) {
    const bool mapParam = callroute::BindParams(f, frame, args_, bound, argCount_);
    callroute::ShowEntered(f);
    f->RunClaimedLight(caller, *lr);
    return FinishLight<kPlain, kMayOweRv>(caller, frame, f, lr, mapParam);
}

template <bool kPlain, bool kMayOweRv>
TagCall::Light TagCall::EndLightStep(TagTelBasic* caller, VarFrame frame, TagTelBasic* f, const LightReturn* lr,
                                     const TagVar* value) {
    f->EndLight(*lr, value);
    return FinishLight<kPlain, kMayOweRv>(caller, frame, f, lr, false);
}

template <bool kPlain, bool kMayOweRv>
TagCall::Light TagCall::FinishLight(TagTelBasic* caller, VarFrame frame, TagTelBasic* f, const LightReturn* lr,
                                    bool mapParam) {
    // A return that writes only the function's own variables leaves each parameter as bound
    // and each argument as it was: writing back would copy the same value again.
    if (!lr->keepsArgs) callroute::WriteBack(f, args_, argCount_);
    else if (mapParam) callroute::GiveBackMapParams(f, argCount_);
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

int TagCall::Run() {
    const Light light = RunLight<false, false>(CurrentFlow(), CurrentFrame(), nullptr);
    return light.ran ? light.r : RunThroughLoop();
}

template TagCall::Light TagCall::RunLight<false, false>(TagTelBasic*, VarFrame, const TagTelBasic*);
template TagCall::Light TagCall::RunLight<true, false>(TagTelBasic*, VarFrame, const TagTelBasic*);
template TagCall::Light TagCall::RunLight<true, true>(TagTelBasic*, VarFrame, const TagTelBasic*);
