// Running compiled flows: the main-flow loop, script functions, quit and hang-up jumps, the
// debugger's break and step waits.
#include "Clock.h"
#include "DateFuncs.h"
#include "EngineText.h"
#include "ProgramLog.h"
#include "SysTimers.h"
#include "TelBasic.h"
#include "Thread.h"

#include <cstdio>
#include <pthread.h>

void TagTelBasic::SetReload(bool v) {
    run.reloadRequest = v;
    if (v && pHbCall) pHbCall->SetStop(true);
}

bool TagTelBasic::IsReloadPending() const {
    return run.reloadRequest.load() && lineEntry != nullptr && pHbCall && pHbCall->CallState() != 1;
}

bool TagTelBasic::QuitPending() const {
    if (run.quitFlag.load() || IsReloadPending()) return true;
    return parent && (parent->run.quitFlag.load() || parent->IsReloadPending());
}

void TagTelBasic::WaitStep() {
    if (!run.stopFlag && dbg.breakMode && !dbg.stepGiven) Host().RefreshVarList();
    while (!run.stopFlag && dbg.breakMode && !dbg.stepGiven) plat::SleepMs(100);
    dbg.stepGiven = false;
}

void TagTelBasic::SetBreakpoint(int index, bool on) {
    std::lock_guard<std::mutex> g(dbg.listLock);
    if (index >= 0 && index < (int)prog.ops.size()) prog.ops[index]->breakpoint = on;
}

bool TagTelBasic::HasBreakpoint(int index) const {
    std::lock_guard<std::mutex> g(dbg.listLock);
    return index >= 0 && index < (int)prog.ops.size() && prog.ops[index]->breakpoint.load();
}

void TagTelBasic::ClearBreakpoints() {
    {
        std::lock_guard<std::mutex> g(dbg.listLock);
        for (TagOper* op : prog.ops) op->breakpoint = false;
    }
    for (auto& f : prog.subList) if (f) f->ClearBreakpoints();
}

void TagTelBasic::RequestStop() {
    SetReload(false);
    SetQuit(true);
    if (pHbCall) pHbCall->SetStop(true);
    run.stopFlag = true;
}

void TagTelBasic::StoreResult(TagOper* op, int r) {
    TagVar* rv = RetVal();
    if (!rv) return;
    if (op->kind != 'v' && op->kind != 'R' && op->kind != 'r') {
        if (rv->type != kVarMap && !rv->readOnly) {
            rv->type = kVarInt;
            rv->intVal = r;
            rv->dblVal = 0;
            rv->mapId = 0;
            rv->func = nullptr;
        } else {
            TagVar v;
            v.SetInt(r);
            rv->Assign(v);
        }
    }
    if (op->kind == 'v') op->target.Load(*rv);
    else if (!op->target.Empty()) op->StoreResult(*rv);
}

void TagTelBasic::ReleaseMapVars() {
    for (size_t i = 0; i < run.vars.size(); ++i) {
        // A script function's _retVal carries its value to the caller, which releases it.
        if (owner && i == 1) continue;
        if (run.vars[i]->type == kVarMap) run.vars[i]->ResetToZero();
    }
}

int TagTelBasic::RunFlow() {
    run.caller = nullptr;
    if (initRet != 0) return -1;
    flowfn::SeedRand(plat::GetTickCount());
    Host().SetLineStatus(lineNo, GbkText("运行"));
    if (!isChild) {
        char msg[1200];
        std::snprintf(msg, sizeof msg, "%d Run: tId:[0x%x], '%s'", lineNo, plat::CurrentThreadId(),
                      fileName.c_str());
        LogMsg2(msg);
    }
    run.stopFlag = false;
    run.loopEnd = false;
    if (prog.ops.empty()) {
        run.stopFlag = true;
        run.loopEnd = true;
    } else {
        run.curOp = prog.ops[0];
    }
    if (pHbCall) pHbCall->SetStop(false);
    run.ended = false;
    run.quitFlag = false;
    if (!isChild && pHbCall) pHbCall->SetCallState(-1);
    TagOper* prevOp = nullptr;
    int last = 0;
    while (!run.loopEnd) {
        if (!run.curOp) {
            if (run.quitFlag || run.runOnce) break;
            run.curOp = prog.ops[0];
        }
        if (!pHbCall) { LogMsg2("pHbCall==NULL"); break; }
        if (run.stepLimit > 0 && ++run.steps > run.stepLimit) break;
        run.curIndex.store(run.curOp->index, std::memory_order_relaxed);
        Host().ShowRunLine(run.curOp->index, run.curOp->sourceText, run.curOp->lineNo);
        run.curOp->prev = prevOp;
        if (run.curOp->breakpoint) SetBreakMode(true);
        if (dbg.breakMode) WaitStep();
        run.curOp->RunArgs();
        last = run.curOp->Run();
        if (!pHbCall) { LogMsg2("pHbCall==NULL"); break; }
        StoreResult(run.curOp, last);
        prevOp = run.curOp;
        if (run.curOp->kind == 'r') break;
        if (timers) timers->Poll();
        TagOper* next = run.curOp->Next();
        bool quit = QuitPending();
        if (prog.sysQuitIndex > 0 && quit && run.runMarker != 7) {
            if (run.reloadRequest && IsReloadPending()) {
                char msg[64];
                std::snprintf(msg, sizeof msg, "IsReload..., quitindex=%d", prog.sysQuitIndex);
                pHbCall->Log(msg);
            }
            run.curOp = prog.ops[prog.sysQuitIndex];
        } else if (prog.sysQuitIndex <= 0 && quit) {
            LogMsg2("sysQuitIndex<=0");
            break;
        } else if (prog.closeIndex > 0 && pHbCall->CallState() == 2 && run.runMarker != 7) {
            run.curOp = prog.ops[prog.closeIndex];
        } else {
            run.curOp = next;
        }
    }
    ReleaseMapVars();
    if (isChild && pHbCall && pHbCall->CallState() == 12) pHbCall->SetCallState(2);
    run.ended = true;
    if (!isChild) Host().SetLineStatus(lineNo, GbkText("已停止"));
    stdOut.Close();
    run.curIndex = -1;
    return last;
}

int TagTelBasic::RunFunction(TagTelBasic* from) {
    if (!TryClaim()) {
        LogMsgAlwaysF("function '%s()' is running already, call refused.", funcName.c_str());
        return -3;
    }
    int r = RunClaimed(from);
    ReleaseClaim();
    return r;
}

int TagTelBasic::RunClaimed(TagTelBasic* from) {
    run.caller = from;
    if (initRet != 0) return -1;
    run.stopFlag = false;
    if (prog.ops.empty()) run.stopFlag = true;
    else run.curOp = prog.ops[0];
    TagTelBasic* main = owner ? owner : this;
    lineNo = main->lineNo;
    pHbCall = main->pHbCall;
    run.ended = false;
    run.curIndex = 0;
    run.quitFlag = false;
    TagOper* prevOp = nullptr;
    while (!run.stopFlag && pHbCall && run.curOp) {
        if (main->run.stepLimit > 0 && ++main->run.steps > main->run.stepLimit) break;
        run.curOp->prev = prevOp;
        run.curIndex.store(run.curOp->index, std::memory_order_relaxed);
        Host().ShowRunFuncLine(run.curOp->index, run.curOp->sourceText, lineNo, funcName, run.curOp->kind == 'R',
                               prevOp && prevOp->kind == 'R');
        if (run.curOp->breakpoint) main->SetBreakMode(true);
        if (main->dbg.breakMode) main->WaitStep();
        run.curOp->RunArgs();
        int r = run.curOp->Run();
        StoreResult(run.curOp, r);
        prevOp = run.curOp;
        if (run.curOp->kind == 'r') break;
        if (main->timers) main->timers->Poll();
        run.curOp = run.curOp->Next();
        if (!pHbCall) break;
        if (main->QuitPending() && main->run.runMarker != 7) break;
        if (main->prog.closeIndex > 0 && pHbCall->CallState() == 2) break;
    }
    ReleaseMapVars();
    run.curIndex = -1;
    run.ended = true;
    return 0;
}
