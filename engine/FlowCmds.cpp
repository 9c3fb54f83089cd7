#include "FlowCmds.h"

#include "Clock.h"
#include "DateFuncs.h"
#include "EngineHost.h"
#include "EngineText.h"
#include "Keyword.h"
#include "OpArena.h"
#include "ProgramLog.h"
#include "RunContext.h"
#include "TelBasic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

using namespace flowfn;

int TagReturn::Run() {
    CurrentFlow()->SetRetVal(*value_);
    return value_->ToInt();
}

TagCall::TagCall(VarSlot function, std::span<const VarSlot> args) : func_(function) {
    SetFast(kFastCall);
    argCount_ = static_cast<uint32_t>(std::min<size_t>(args.size(), 40));
    if (argCount_ == 0) return;
    args_ = static_cast<VarSlot*>(OpArena::New(argCount_ * sizeof(VarSlot)));
    std::copy_n(args.begin(), argCount_, args_);
}

TagCall::~TagCall() {
    if (args_) OpArena::Delete(args_);
}

int TagClose::Run() {
    TagTelBasic* const flow = CurrentFlow();
    TagHbCall* call = flow->pHbCall;
    if (call && call->CallState() == 2) call->SetCallState(12);
    flow->run.inHangup = true;   // also when the flow runs into its handler after its own hang-up
    int r = flow->run.live->lastDialResult;
    flow->run.live->lastDialResult = 0;
    plat::SleepMs(50);
    return r;
}

int TagOnSysQuit::Run() {
    CurrentFlow()->run.runMarker = 7;
    return 0;
}

int TagPending::Run() {
    LogMsgAlwaysF("'%s' is not available in this build [LINE=%d]", keyword_.c_str(), Line());
    return -1;
}

int TagAssert::Run() {
    TagTelBasic* const lineFlow = TagTelBasic::LineFlow(CurrentFlow());
    int32_t v = a_[0]->ToInt();
    if (v != 0) return v;
    char text[1400];
    if (lineFlow && Host().IsLineDebugged(lineFlow->lineNo)) {
        std::snprintf(text, sizeof text, "Assert Failed: line=%d, '%s'", Line(), SourceLine().c_str());
        Host().ShowErrorBox("Stop for Assert", text);
        lineFlow->SetBreakMode(true);
        lineFlow->WaitStep();
    } else {
        std::snprintf(text, sizeof text, "lcnt=%d, Assert Failed: line=%d", lineFlow ? lineFlow->lineNo : 0,
                      Line());
        LogMsgAlways(text);
    }
    return 0;
}

TagRunLine::TagRunLine(const std::vector<VarSlot>& args, TagTelBasic* flow)
    : TagFuncOper<1>(args) {
    // The text may call any script function, so none may be dropped as never called.
    if (TagTelBasic* lineFlow = TagTelBasic::LineFlow(flow)) lineFlow->SetPruneFunctions(0);
}

namespace {
// Statements, handlers and definitions: they only make sense inside a script file's structure.
bool IsStructural(const RecKeyword* kw) {
    return kw && kw->stmt != Stmt::Command;
}
}  // namespace

int TagRunLine::Run() {
    TagTelBasic* f = TagTelBasic::LineFlow(CurrentFlow());
    if (!f) return -999;
    std::string text(a_[0]->strBuf.c_str());
    size_t head = text.find_first_not_of(" \t");
    if (head == std::string::npos) return 0;
    int consumed = 0;
    if (IsStructural(Keywords().FindStatement(text.c_str() + head, &consumed)) ||
        text.find("/*") != std::string::npos || text.find("*/") != std::string::npos) {
        LogMsgAlwaysF("RunLine('%s') is no single statement [LINE=%d]", text.c_str(), Line());
        return -999;
    }
    if (f->run.live->nestedRuns >= kMaxNestedRuns) {
        LogMsgAlwaysF("RunLine('%.200s') nested more than %d deep, refused [LINE=%d]", text.c_str(), kMaxNestedRuns,
                      Line());
        return -999;
    }
    // What the compiler may touch: the command list, the handler indexes, the temporaries'
    // counter and the constants. Block links are not made for the statement.
    NestedRun nested(f);
    RunTimeCompile scope(f);
    const size_t count = f->prog.ops.size();
    TagOper* lastNext = count > 0 ? f->prog.ops.back()->RawNext() : nullptr;
    const int closeIndex = f->prog.closeIndex;
    const int sysQuitIndex = f->prog.sysQuitIndex;
    int r;
    {
        std::lock_guard<std::mutex> g(f->ListLock());
        r = f->CompileLine(text, Line(), false) < 0 ? -999 : 0;
    }
    if (r == 0 && f->prog.ops.size() > count) {
        // The statement runs in the line flow it was compiled into.
        const CurrentFlowScope current(f);
        TagOper* op = f->prog.ops.back();
        op->RunArgs();
        r = op->Run();
    }
    {
        std::lock_guard<std::mutex> g(f->ListLock());
        while (f->prog.ops.size() > count) {
            TagOper* op = f->prog.ops.back();
            f->prog.ops.pop_back();
            op->DeleteArgs();
            delete op;
        }
        f->dbg.breakpoints.DropFrom(static_cast<int>(count));
        if (count > 0) f->prog.ops.back()->SetRawNext(lastNext);
    }
    f->prog.closeIndex = closeIndex;
    f->prog.sysQuitIndex = sysQuitIndex;
    return r;
}

int TagSleep::Run() {
    TagTelBasic* const lineFlow = TagTelBasic::LineFlow(CurrentFlow());
    // A talking line looks at its call this often (a peer's hang-up ends the wait), and at once
    // when the line is woken.
    constexpr int64_t kTalkLookMs = 100;
    // The longest single wait of a sleep that never ends by time.
    constexpr int64_t kLongestWaitMs = 3600 * 1000;
    // A flow without a call object has nothing to wake it: it looks at its stop flag this often.
    constexpr int64_t kNoCallPollMs = 10;
    double ms = a_[0]->ToDouble() * 1000.0;
    // A negative wait never ends by time, like a wait of 0.
    int64_t waitMs = !(ms >= 1.0) ? 0 : ms >= 9.0e15 ? INT64_MAX : static_cast<int64_t>(ms);
    const int64_t start = plat::NowMs();
    int64_t nextLook = start + kTalkLookMs;
    // Only a hang-up during the wait ends it early: the call seen talking in it (talked), or a
    // change from talking to hung up since it began (startState tells that the hang-up is not
    // the one the line already showed). A line hung up before the wait waits its time.
    int startState = -1;
    bool first = true;
    bool talked = false;
    bool woken = false;
    for (;;) {
        if (!lineFlow || lineFlow->run.stopFlag) break;
        TagHbCall* call = lineFlow->pHbCall;
        // Marked before the looks, so that a wake during them ends the wait below at once.
        uint64_t mark = call ? call->WakeMark() : 0;
        if (lineFlow->attention.load(std::memory_order_relaxed) & TagTelBasic::kAttnVars) lineFlow->ServeVarRequest();
        const bool timeUp = waitMs > 0 && plat::NowMs() - start > waitMs;
        int state = -1;
        if (call) {
            if (call->IsStopped()) break;
            state = call->CallState();
            if (first) startState = state;
            first = false;
            if (state == 1 && timeUp) {
                // Every sleep looks at a talking call at least once, at its end: a hang-up that
                // came between two short sleeps is seen by the run loop after this one.
                call->PollState();
                state = call->CallState();
            } else if (state == 1 && !talked) {
                // A call seen talking for the first time is looked at after the cadence: the
                // wake that said so is its own news.
                nextLook = plat::NowMs() + kTalkLookMs;
            } else if (state == 1 && (woken || plat::NowMs() >= nextLook)) {
                call->PollState();
                mark = call->WakeMark();   // the look's own wakes are no news
                state = call->CallState();
                nextLook = plat::NowMs() + kTalkLookMs;
            }
            if (state == 1) talked = true;
            else if (state == 2 && (talked || (startState != 2 && call->PrevCallState() == 1))) break;
        }
        if (timeUp) break;
        int64_t left = call ? kLongestWaitMs : kNoCallPollMs;
        if (waitMs > 0) left = std::min<int64_t>(left, waitMs - (plat::NowMs() - start) + 1);
        left = std::max<int64_t>(left, 1);
        if (!call) {
            plat::SleepMs(left);
            continue;
        }
        if (state == 1) left = std::clamp<int64_t>(nextLook - plat::NowMs(), 1, left);
        call->WaitWake(mark, static_cast<int>(left));
        woken = call->WakeMark() != mark;
    }
    return 0;
}
