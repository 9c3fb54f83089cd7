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
    reloadRequest = v;
    if (v) attention.fetch_or(kAttnReload);
    if (v && pHbCall) pHbCall->SetStop(true);
}

bool TagTelBasic::IsReloadPending() const {
    return reloadRequest.load() && lineEntry != nullptr && pHbCall && pHbCall->CallState() != 1;
}

bool TagTelBasic::QuitPending() const {
    if (quitFlag.load() || IsReloadPending()) return true;
    return parent && (parent->quitFlag.load() || parent->IsReloadPending());
}

void TagTelBasic::WaitStep() {
    if (!stopFlag && breakMode && !stepGiven) Host().RefreshVarList();
    while (!stopFlag && breakMode && !stepGiven) plat::SleepMs(100);
    stepGiven = false;
}

void TagTelBasic::RefreshAttention() {
    // Clear first, then look: a request made meanwhile sets its bit again after the clear.
    attention.fetch_and(0);
    uint32_t a = 0;
    if (quitFlag.load()) a |= kAttnQuit;
    if (reloadRequest.load()) a |= kAttnReload;
    if (breakMode.load() || anyBreakpoint.load()) a |= kAttnBreak;
    if (a) attention.fetch_or(a);
}

void TagTelBasic::SetBreakpoint(int index, bool on) {
    if (index >= 0 && index < (int)ops.size()) {
        if (on) {
            anyBreakpoint = true;
            attention.fetch_or(kAttnBreak);
            // A function's breakpoint stops the line's run too.
            if (owner) owner->attention.fetch_or(kAttnBreak);
        }
        ops[index]->breakpoint = on;
    }
}

bool TagTelBasic::HasBreakpoint(int index) const {
    return index >= 0 && index < (int)ops.size() && ops[index]->breakpoint.load();
}

void TagTelBasic::ClearBreakpoints() {
    for (TagOper* op : ops) op->breakpoint = false;
    for (auto& f : subList) if (f) f->ClearBreakpoints();
    anyBreakpoint = false;
}

void TagTelBasic::RequestStop() {
    SetReload(false);
    SetQuit(true);
    if (pHbCall) pHbCall->SetStop(true);
    stopFlag = true;
}

inline void TagTelBasic::StoreResult(TagVar* rv, TagOper* op, int r) {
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
    for (size_t i = 0; i < vars.size(); ++i) {
        // A script function's _retVal carries its value to the caller, which releases it.
        if (owner && i == 1) continue;
        if (vars[i]->type == kVarMap) vars[i]->ResetToZero();
    }
}

int TagTelBasic::RunFlow() {
    caller = nullptr;
    if (initRet != 0) return -1;
    flowfn::SeedRand(plat::GetTickCount());
    Host().SetLineStatus(lineNo, GbkText("运行"));
    if (!isChild) {
        char msg[1200];
        std::snprintf(msg, sizeof msg, "%d Run: tId:[0x%x], '%s'", lineNo, plat::CurrentThreadId(),
                      fileName.c_str());
        LogMsg2(msg);
    }
    stopFlag = false;
    loopEnd = false;
    if (ops.empty()) {
        stopFlag = true;
        loopEnd = true;
    } else {
        curOp = ops[0];
    }
    if (pHbCall) pHbCall->SetStop(false);
    ended = false;
    quitFlag = false;
    RefreshAttention();
    if (!isChild && pHbCall) pHbCall->SetCallState(-1);
    TagOper* prevOp = nullptr;
    TagVar* rv = RetVal();
    int last = 0;
    while (!loopEnd) {
        if (!curOp) {
            if (quitFlag || runOnce) break;
            curOp = ops[0];
        }
        if (!pHbCall) { LogMsg2("pHbCall==NULL"); break; }
        curIndex.store(curOp->index, std::memory_order_relaxed);
        if (Host().followsRunLines) Host().ShowRunLine(curOp->index, curOp->sourceText, curOp->lineNo);
        curOp->prev = prevOp;
        if (Attention() & kAttnBreak) {
            if (curOp->breakpoint) SetBreakMode(true);
            if (breakMode) WaitStep();
        }
        curOp->RunArgs();
        last = curOp->Run();
        if (!pHbCall) { LogMsg2("pHbCall==NULL"); break; }
        StoreResult(rv, curOp, last);
        prevOp = curOp;
        if (curOp->kind == 'r') break;
        if (timers && timers->Armed()) timers->Poll();
        TagOper* next = curOp->Next();
        bool quit = (Attention() & (kAttnQuit | kAttnReload)) && QuitPending();
        if (sysQuitIndex > 0 && quit && runMarker != 7) {
            if (reloadRequest && IsReloadPending()) {
                char msg[64];
                std::snprintf(msg, sizeof msg, "IsReload..., quitindex=%d", sysQuitIndex);
                pHbCall->Log(msg);
            }
            curOp = ops[sysQuitIndex];
        } else if (sysQuitIndex <= 0 && quit) {
            LogMsg2("sysQuitIndex<=0");
            break;
        } else if (closeIndex > 0 && pHbCall->CallState() == 2 && runMarker != 7) {
            curOp = ops[closeIndex];
        } else {
            curOp = next;
        }
    }
    ReleaseMapVars();
    if (isChild && pHbCall && pHbCall->CallState() == 12) pHbCall->SetCallState(2);
    ended = true;
    if (!isChild) Host().SetLineStatus(lineNo, GbkText("已停止"));
    stdOut.Close();
    curIndex = -1;
    return last;
}

int TagTelBasic::RunFunction(TagTelBasic* from) {
    if (running.exchange(true)) {
        LogMsgAlwaysF("function '%s()' is running already, call refused.", funcName.c_str());
        return -3;
    }
    caller = from;
    if (initRet != 0) { running = false; return -1; }
    stopFlag = false;
    if (ops.empty()) stopFlag = true;
    else curOp = ops[0];
    TagTelBasic* main = owner ? owner : this;
    lineNo = main->lineNo;
    pHbCall = main->pHbCall;
    ended = false;
    curIndex = 0;
    quitFlag = false;
    TagOper* prevOp = nullptr;
    TagVar* rv = RetVal();
    while (!stopFlag && pHbCall && curOp) {
        curOp->prev = prevOp;
        curIndex.store(curOp->index, std::memory_order_relaxed);
        if (Host().followsRunLines)
            Host().ShowRunFuncLine(curOp->index, curOp->sourceText, lineNo, funcName, curOp->kind == 'R',
                                   prevOp && prevOp->kind == 'R');
        if ((main->Attention() | attention.load(std::memory_order_relaxed)) & kAttnBreak) {
            if (curOp->breakpoint) main->SetBreakMode(true);
            if (main->breakMode) main->WaitStep();
        }
        curOp->RunArgs();
        int r = curOp->Run();
        StoreResult(rv, curOp, r);
        prevOp = curOp;
        if (curOp->kind == 'r') break;
        if (main->timers && main->timers->Armed()) main->timers->Poll();
        curOp = curOp->Next();
        if (!pHbCall) break;
        if ((main->Attention() & (kAttnQuit | kAttnReload)) && main->QuitPending() && main->runMarker != 7) break;
        if (main->closeIndex > 0 && pHbCall->CallState() == 2) break;
    }
    ReleaseMapVars();
    curIndex = -1;
    ended = true;
    running = false;
    return 0;
}
