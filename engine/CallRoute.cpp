// A script function's call: the light route, which runs a body that is its return() alone in
// place while nothing asks for the function's run loop, and the route through that loop.
#include "FlowCmds.h"
#include "ProgramLog.h"
#include "RunContext.h"
#include "SysTimers.h"
#include "TelBasic.h"

namespace {

// Binds the arguments (slots of the caller's frame) to f's parameters, argument count checked.
// Whether a parameter took a map: only then has a run that writes no parameter one to give back.
[[gnu::always_inline]] inline bool BindParams(TagTelBasic* f, const VarFrame frame, const VarSlot* args, uint32_t n) {
    TagVar* param = f->run.params.begin();
    bool mapParam = false;
    for (const VarSlot* a = args; a != args + n; ++a, ++param) {
        const TagVar& v = *frame.At(*a);
        param->Assign(v);
        mapParam |= v.type == kVarMap;
    }
    return mapParam;
}

// Writes each parameter back to its argument (read-only ones excepted), through the caller's
// frame as it is now, and gives back a map a parameter holds.
void WriteBack(TagTelBasic* f, const VarSlot* args, uint32_t n) {
    TagVar* const params = f->run.params.begin();
    const VarFrame& now = CurrentFrame();
    for (uint32_t i = 0; i < n; ++i) {
        TagVar* const arg = now.At(args[i]);
        if (!arg->readOnly) arg->Assign(params[i]);
        if (params[i].type == kVarMap) params[i].ResetToZero();
    }
}

// The debugger's name of the running function: f runs now.
[[gnu::always_inline]] inline void ShowEntered(TagTelBasic* f) {
    TagTelBasic* const main = f->owner ? f->owner : f;
    main->MainPart().shownFunc = f;
    Host().ShowName(*f);
}

// What every run of a call ends with, once f's run is over: the caller shown again, f's result fr
// in the caller's _retVal (a map is the caller's now), f released. The call's result.
[[gnu::always_inline]] inline int Finish(TagTelBasic* caller, TagTelBasic* f, TagVar* fr) {
    if (caller->owner) {
        caller->owner->MainPart().shownFunc = caller;
        Host().ShowName(*caller);
    }
    if (TagVar* crv = caller->run.retVal) crv->Assign(*fr);
    else caller->SetRetVal(*fr);
    const int r = fr->intVal;
    if (fr->type == kVarMap) fr->ResetToZero();   // the caller holds the map now
    f->ReleaseClaim();
    return r;
}

}  // namespace

[[gnu::always_inline]] inline bool TagTelBasic::CanRunLight(const TagTelBasic* plainMain) const {
    if (!prog.Light() || initRet != 0) return false;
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

[[gnu::always_inline]] inline void TagTelBasic::RunClaimedLight(TagTelBasic* from) {
    const LightReturn* const lr = prog.Light();
    TagTelBasic* const main = owner;
    run.caller = from;
    run.stopFlag.store(false, std::memory_order_release);
    lineNo = main->lineNo;
    pHbCall = main->pHbCall;
    run.ended.store(false, std::memory_order_release);
    run.curIndex.store(0, std::memory_order_relaxed);
    run.quitFlag.store(false, std::memory_order_release);
    // The opening brace's 0 reaches _retVal before the return() runs when anything reads it (a
    // map held is released all the same); then the return() as RunReturn runs it, its Run
    // written out (the return belongs to this flow: _retVal takes its value).
    TagVar* const rv = run.retVal;
    TagReturn* const ret = lr->ret;
    // No command runs here (the return's argument expressions are calculations): the caller
    // stays the current flow.
    run.curIndex.store(ret->Index(), std::memory_order_relaxed);
    if (rv && (lr->readsRv || rv->type == kVarMap)) StoreRv(rv, 0);
    const VarFrame frame = run.slots.Frame();
    if (lr->hasOneStep && !lr->hasTarget) {
        // RunStep's two paths: after the integer one, the step's target, the one variable besides
        // _retVal the return writes, holds no map.
        const bool intResult = RunIntCalcStep(lr->oneStep, frame);
        if (!intResult) RunCalcStep(lr->oneStep, {}, frame);
        if (rv) rv->Assign(*frame.At(ret->Value()));
        run.curOp = nullptr;
        if (!intResult) ReleaseLightMapVars(*lr);
    } else {
        // The return's slots are the function's.
        const FrameScope scope(&frame);
        if (lr->hasOneStep) RunStep(lr->oneStep, frame);
        else ret->RunArgs();
        if (rv) {
            rv->Assign(*frame.At(ret->Value()));
            ret->StoreResult(*rv);
        }
        run.curOp = nullptr;
        ReleaseLightMapVars(*lr);
    }
    run.curIndex.store(-1, std::memory_order_relaxed);
    run.ended.store(true, std::memory_order_release);
}

TagCall::Light TagCall::RunLight(TagTelBasic* caller, VarFrame frame, const TagTelBasic* plainMain) {
    const TagVar* const fv = frame.At(func_);
    if (fv->type != kVarFunc || !fv->func) return {};
    TagTelBasic* const f = fv->func;
    const uint32_t n = argCount_;
    // A refusal, and a wrong argument count, are the other route's to report.
    if (f->prog.ParamCount() != static_cast<int>(n) || !f->CanRunLight(plainMain) || !f->TryClaim()) return {};
    const VarSlot* const args = args_;   // read once: the assignments below cannot change it
    const bool mapParam = BindParams(f, frame, args, n);
    ShowEntered(f);
    f->RunClaimedLight(caller);
    if (f->prog.Light()->keepsArgs) {
        // A return that writes only the function's own variables leaves each parameter as bound
        // and each argument as it was: writing back would copy the same value again. A map a
        // parameter holds is given back (only a parameter bound to a map holds one).
        if (mapParam) {
            TagVar* const params = f->run.params.begin();
            for (uint32_t i = 0; i < n; ++i)
                if (params[i].type == kVarMap) params[i].ResetToZero();
        }
    } else {
        WriteBack(f, args, n);
    }
    return {Finish(caller, f, f->run.retVal), true};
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
    BindParams(f, frame, args, argCount_);
    ShowEntered(f);
    f->RunClaimed(caller);
    WriteBack(f, args, argCount_);
    return Finish(caller, f, f->RetVal());
}

int TagCall::Run() {
    const Light light = RunLight(CurrentFlow(), CurrentFrame(), nullptr);
    return light.ran ? light.r : RunThroughLoop();
}
