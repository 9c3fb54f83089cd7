// Running compiled flows: the main-flow loop, script functions, quit and hang-up jumps, the
// debugger's break and step waits.
#include "Clock.h"
#include "ControlCmds.h"
#include "DateFuncs.h"
#include "EngineText.h"
#include "FlowCmds.h"
#include "ProgramLog.h"
#include "RunContext.h"
#include "SysTimers.h"
#include "TelBasic.h"
#include "Thread.h"

#include <algorithm>
#include <cstdio>
#include <pthread.h>
#include <tuple>

namespace {

// A command's Run and Next, called directly for the classes the run loops know.
// fast is op->Fast(), read once per command by the caller; run is the running flow's state and
// prevIdx the index of the command run before (a loop reads both).
[[gnu::always_inline]] inline int RunOp(TagOper* op, uint8_t fast, FlowRunState& run, int prevIdx) {
    switch (fast) {
    case TagOper::kFastCalc: return static_cast<TagCalculate*>(op)->RunIn(run.slots.Frame());
    case TagOper::kFastCalcAt: return static_cast<TagCalculateAt*>(op)->RunIn(run.slots.Frame());
    case TagOper::kFastExpre: return static_cast<TagExpre*>(op)->RunIn(run.slots.Frame());
    case TagOper::kFastWhile: {
        auto* w = static_cast<TagForWhile*>(op);
        return w->RunIn(run.live->loops[w->Slot()], prevIdx, run.slots.Frame());
    }
    case TagOper::kFastIf: return static_cast<TagIf*>(op)->RunIn(run.slots.Frame());
    case TagOper::kFastSwitch: return static_cast<TagSwitch*>(op)->TagSwitch::Run();
    case TagOper::kFastCall: return static_cast<TagCall*>(op)->TagCall::Run();
    default: return op->Run();
    }
}

// h is op's head as read before it ran: a calculation does not relink the chain.
[[gnu::always_inline]] inline TagOper* NextOp(TagOper* op, TagOper::Head h, FlowRunState& run) {
    switch (h.Fast()) {
    case TagOper::kFastCalc:
    case TagOper::kFastCalcAt:
    case TagOper::kFastExpre: return h.Next();
    case TagOper::kFastWhile: {
        auto* w = static_cast<TagForWhile*>(op);
        return w->NextIn(run.live->loops[w->Slot()], run.slots.Frame());
    }
    case TagOper::kFastIf: return static_cast<TagIf*>(op)->NextIn(run.slots.Frame());
    case TagOper::kFastSwitch: return static_cast<TagSwitch*>(op)->NextIn(run.slots.Frame());
    case TagOper::kFastCall: return op->RawNext();
    default: return op->Next();
    }
}

// The line's start in the log. Apart from RunFlow, so that its buffer does not sit in the frame
// under which the line runs all its commands (every page a line thread touches stays with it).
[[gnu::noinline]] void LogRunStart(int lineNo, const std::string& fileName) {
    char msg[1200];
    std::snprintf(msg, sizeof msg, "%d Run: tId:[0x%x], '%s'", lineNo, plat::CurrentThreadId(), fileName.c_str());
    LogMsg2(msg);
}

}  // namespace

void TagTelBasic::SetReload(bool v) {
    run.reloadRequest = v;
    if (v) attention.fetch_or(kAttnReload);
    // Only a line out of a call has its waits ended; a call runs on, and the reload follows it.
    if (v && IsReloadPending()) pHbCall->SetStop(true);
}

bool TagTelBasic::IsReloadPending() const {
    if (!run.reloadRequest.load() || LineEntry() == nullptr || !pHbCall) return false;
    const int state = pHbCall->CallState();
    if (state == 0 || state == 1) return false;   // dialling or talking
    // A hang-up the flow has a handler for is handled first, to the handler's end, so that the
    // call's records are written before the flow is replaced.
    if (prog.closeIndex > 0 && (state == 2 || run.inHangup.load())) return false;
    return true;
}

bool TagTelBasic::QuitPending() const {
    if (run.quitFlag.load() || IsReloadPending()) return true;
    return parent && (parent->run.quitFlag.load() || parent->IsReloadPending());
}

void TagTelBasic::WaitStep() {
    if (!run.stopFlag && dbg.breakMode && !dbg.stepGiven) Host().RefreshVarList();
    // Held: the debugger's reads are served as soon as they are asked.
    TagTelBasic* const line = LineFlow(this);
    while (!run.stopFlag && dbg.breakMode && !dbg.stepGiven) line->AwaitVarRequest(100);
    dbg.stepGiven = false;
}

void TagTelBasic::RefreshAttention() {
    // Clear first, then look: a request made meanwhile sets its bit again after the clear.
    attention.fetch_and(0);
    uint32_t a = 0;
    if (run.quitFlag.load()) a |= kAttnQuit;
    if (run.reloadRequest.load()) a |= kAttnReload;
    if (dbg.breakMode.load() || !dbg.breakpoints.Empty()) a |= kAttnBreak;
    if (mainPart && mainPart->varRequest.wanted.load()) a |= kAttnVars;
    if (a) attention.fetch_or(a);
}

void TagTelBasic::SetBreakpoint(int index, bool on) {
    std::lock_guard<std::mutex> g(ListLock());
    if (index >= 0 && index < (int)prog.ops.size()) {
        // In the set before the bit is raised: a run's start that clears the bits finds it.
        dbg.breakpoints.Set(index, on);
        if (on) {
            attention.fetch_or(kAttnBreak);
            // A function's breakpoint stops the line's run too.
            if (owner) owner->attention.fetch_or(kAttnBreak);
        }
    }
}

bool TagTelBasic::HasBreakpoint(int index) const {
    std::lock_guard<std::mutex> g(ListLock());
    return index >= 0 && index < (int)prog.ops.size() && dbg.breakpoints.Has(index);
}

void TagTelBasic::ClearBreakpoints() {
    dbg.breakpoints.Clear();
    for (auto& f : Functions()) if (f) f->ClearBreakpoints();
}

void TagTelBasic::RequestStop() {
    SetReload(false);
    SetQuit(true);
    if (pHbCall) pHbCall->SetStop(true);
    run.stopFlag = true;
    // A command that waits ends its wait now.
    if (pHbCall) pHbCall->Wake();
}

void TagTelBasic::ReleaseMapVars() {
    // A script function's _retVal carries its value to the caller, which releases it.
    const TagVar* const kept = owner ? RetVal() : nullptr;
    for (TagVar* v : run.vars)
        if (v->type == kVarMap && v != kept) v->ResetToZero();
}

// Takes block markers from op on while nothing needs a look between commands (no run-line
// display, timer, break, quit or hang-up handler to serve): each gives 0 and passes control on,
// exactly as the loop would run it. Returns the first command that is no such marker.
TagOper* TagTelBasic::PassMarkers(TagOper* op, int& prevIdx, TagVar* rv, TagTelBasic* main) {
    if (Host().followsRunLines || (main->timers && main->timers->Armed())) return op;
    while (op && op->IsMarker() && !op->HasArgs()) {
        if (Attention() | main->Attention()) break;
        if (main->prog.closeIndex > 0 && pHbCall->CallState() == 2) break;
        StoreResult(rv, op, 0);
        prevIdx = op->Index();
        op = op->Next();
    }
    return op;
}

bool TagTelBasic::LightWritesOwnOnly(const TagReturn& ret) const {
    auto ownSlot = [this](VarSlot s) {
        const TagVar* const v = VarAt(s);
        return std::find(run.vars.begin(), run.vars.end(), v) != run.vars.end();
    };
    if (ret.HasTarget() && !ownSlot(ret.Target().var)) return false;
    for (const StepList* e : ret.Args()) {
        if (e->Index() && !ownSlot(e->Index())) return false;
        for (const CalcStep& s : e->Steps())
            if (s.target && !ownSlot(s.target)) return false;
    }
    return true;
}

void TagTelBasic::NoteLightReturn(TagReturn* ret) {
    ProgramFacts& facts = prog.EditFacts();
    facts.retValIndex = RetVal() ? kRetValIndex : -1;
    run.retVal = facts.retValIndex >= 0 ? run.vars[facts.retValIndex] : nullptr;
    facts.light.reset();
    if (!ret) return;
    auto light = std::make_unique<LightReturn>();
    light->ret = ret;
    light->keepsArgs = LightWritesOwnOnly(*ret);
    const TagVar* const rv = run.retVal;
    // Any use of _retVal but the final copy counts, a write too.
    const VarSlot rvSlot = run.slots.Find(rv);
    // No slot names _retVal when no command reaches it (an empty slot names no variable).
    auto isRv = [rvSlot](VarSlot s) { return rvSlot && s == rvSlot; };
    bool readsRv = isRv(ret->Value()) || isRv(ret->Target().var) || isRv(ret->Target().index);
    for (const StepList* e : ret->Args()) {
        if (isRv(e->Index())) readsRv = true;
        for (const CalcStep& s : e->Steps())
            if (isRv(s.Left()) || isRv(s.Right()) || isRv(s.target)) readsRv = true;
    }
    light->readsRv = readsRv;
    const std::span<StepList* const> args = ret->Args();
    if (args.size() == 1 && args[0]->Count() == 1 && !args[0]->Index()) {
        light->hasOneStep = true;
        light->hasTarget = ret->HasTarget();
        light->oneStep = args[0]->Steps()[0];
        light->intStep = !light->hasTarget && light->oneStep.IntReady() && light->oneStep.target == ret->Value();
    }
    light->retIndex = ret->Index();
    int n = 0;
    auto note = [&](VarSlot v) {
        if (!v || v == rvSlot || n < 0) return;
        if (std::find(run.vars.begin(), run.vars.end(), VarAt(v)) == run.vars.end()) return;   // not this flow's
        if (std::find(light->written, light->written + n, v) != light->written + n) return;
        if (n == static_cast<int>(std::size(light->written))) n = -1;
        else light->written[n++] = v;
    };
    if (ret->HasTarget()) note(ret->Target().var);
    for (const StepList* e : ret->Args())
        for (const CalcStep& s : e->Steps()) note(s.target);
    light->writtenCount = n;
    facts.light = std::move(light);
}

void TagTelBasic::ResolveMarkerRuns() {
    const size_t bound = prog.ops.size() + 1;
    for (TagOper* op : prog.ops)
        if (op && op->Kind() == '}')
            if (auto* end = dynamic_cast<TagEnd*>(op)) end->SetExit(OwnerOf(op));
    // A command the loops run by its tag has no argument expressions, no result target and does
    // not read _retVal (RunPlain relies on it); any other runs through its Run and Next. A call
    // is the exception: RunPlain runs it with everything the loops do around it.
    auto plain = [](const TagOper* op) { return !op->HasArgs() && !op->HasTarget() && !ReadsRv(op); };
    for (TagOper* op : prog.ops) {
        if (op && cs) cs->SealControl(op, *this);
        if (op && op->Fast() != TagOper::kFastNone && op->Fast() != TagOper::kFastCall && !plain(op))
            op->SetFast(TagOper::kFastNone);
        if (!op || !op->IsMarker()) continue;
        auto* m = static_cast<TagMarker*>(op);
        TagOper* last = op;
        TagOper* cur = op;
        size_t steps = 0;
        while (cur && cur->IsMarker() && !cur->HasArgs() && steps++ < bound) {
            last = cur;
            cur = cur->Next();
        }
        // A run whose last marker is no plain command is walked marker by marker.
        const bool resolved = !(cur && cur->IsMarker()) && plain(last);
        m->SetFlatLast(resolved ? last->Index() : -1);
    }
    // Branches, case blocks and loop bodies that open with a resolved run of markers: RunPlain
    // passes the run with the step that jumps there, as it would pass it next.
    auto pass = [this](TagOper* to, TagOper*& past, int32_t& last) {
        auto* m = to && to->IsMarker() ? static_cast<TagMarker*>(to) : nullptr;
        const bool resolved = m && m->Resolved() && !m->HasArgs();
        past = resolved ? AfterMarkerRun(m) : nullptr;
        last = resolved ? m->ResolvedLast() : -1;
    };
    for (TagOper* op : prog.ops) {
        if (!op) continue;
        if (op->Fast() == TagOper::kFastIf) {
            static_cast<TagIf*>(op)->SetPasts(pass);
        } else if (op->Fast() == TagOper::kFastSwitch) {
            static_cast<TagSwitch*>(op)->SetPasts(pass);
        } else if (op->Fast() == TagOper::kFastWhile) {
            auto* w = static_cast<TagForWhile*>(op);
            TagOper* past = nullptr;
            int32_t last = -1;
            pass(w->Body(), past, last);
            w->SetBodyRun(past, last);
        } else if (op->Kind() == '}' && static_cast<TagMarker*>(op)->RunsAlone()) {
            // A lone closing brace of a loop RunPlain runs by its tag: the loop's test follows it
            // at once (RunPlain's back edge).
            auto* end = dynamic_cast<TagEnd*>(op);
            TagOper* const to = end ? end->Exit() : nullptr;
            if (to && to->Fast() == TagOper::kFastWhile && to->IsLoop())
                end->SetTestsLoop(static_cast<TagForWhile*>(to)->PlainTest());
        }
    }
    TagReturn* lightReturn = nullptr;
    if (owner && !prog.ops.empty() && prog.ops[0] && prog.ops[0]->IsMarker()) {
        auto* first = static_cast<TagMarker*>(prog.ops[0]);
        TagOper* const after = first->Resolved() ? AfterMarkerRun(first) : nullptr;
        auto* ret = after && after->Kind() == 'r' ? dynamic_cast<TagReturn*>(after) : nullptr;
        if (ret && ret->Value()) lightReturn = ret;
    }
    NoteLightReturn(lightReturn);
    for (auto& f : Functions())
        if (f) f->ResolveMarkerRuns();
}

// How many plain commands RunPlain runs before it lets the loop look at its other services
// (the run-line display, an armed timer, a step bound).
constexpr int kPlainBudget = 4096;
// How many plain commands RunPlain runs between two looks at what other threads ask for (quit,
// reload, break, a copy of the variables, stop) and at a hang-up. Only other threads and calls
// change these: a call is looked after at once, the others wait a handful of calculations and
// jumps at most.
constexpr int kLookEvery = 8;

namespace {

// What RunPlain looks at between commands: the attention bits of the flow, of its main flow and
// of the main flow's parent, the stop flag and a hang-up with a handler to run.
class PlainLooks {
public:
    PlainLooks(const TagTelBasic& flow, const TagTelBasic& main, TagHbCall* call, const std::atomic<bool>& stop)
        : a1_(flow.attention),
          a2_(flow.parent ? flow.parent->attention : main.attention),
          a3_(main.parent ? main.parent->attention : main.attention),
          stop_(stop),
          hangUp_(main.prog.closeIndex > 0 ? call : nullptr) {}
    [[gnu::always_inline]] bool Asked() const {
        return (a1_.load(std::memory_order_relaxed) | a2_.load(std::memory_order_relaxed) |
                a3_.load(std::memory_order_relaxed)) != 0 ||
               stop_.load(std::memory_order_relaxed) || (hangUp_ && hangUp_->CallState() == 2);
    }

private:
    const std::atomic<uint32_t>& a1_;
    const std::atomic<uint32_t>& a2_;
    const std::atomic<uint32_t>& a3_;
    const std::atomic<bool>& stop_;
    TagHbCall* const hangUp_;
};

}  // namespace

// A call as RunPlain runs it. A light call (TagCall::RunLight) runs as a calculation does: it
// writes its target, and _retVal or owes it an integer as a calculation's result is owed, and
// leaves the frame, the timers and the line's call as they were (kLight). Any other reads _retVal
// and writes it and its target, what is owed paid first (kLooped); kServe when it armed a timer
// (the loop polls it now) or left no call.
template <bool kEachRv>
[[gnu::always_inline]] inline TagTelBasic::PlainCallEnd TagTelBasic::PlainCall(TagOper*& op, int& prevIdx, int& last,
                                                                               OwedRv& owed, TagVar* rv, TagTelBasic* main,
                                                                               VarFrame frame) {
    const int idx = op->NearIndex();
    run.curIndex.store(idx, std::memory_order_relaxed);
    auto* const call = static_cast<TagCall*>(op);
    op->RunArgs();
    const TagCall::Light light = call->RunLight<true, !kEachRv>(this, frame, main);
    if (!light.ran) {
        if constexpr (!kEachRv) owed.Pay(rv);
        last = call->RunThroughLoop();
        if (rv) op->StoreResult(*rv);   // a call's kind reads _retVal: its target alone is written
    } else {
        // The light call wrote its target, and _retVal unless it left its result owed.
        last = light.r;
        if constexpr (!kEachRv) {
            owed.on = light.owed;
            owed.r = light.r;
        }
    }
    prevIdx = idx;
    op = op->RawNext();
    if (light.ran) return PlainCallEnd::kLight;
    return !(main->timers && main->timers->Armed()) && pHbCall ? PlainCallEnd::kLooped : PlainCallEnd::kServe;
}

// A lone block marker as RunPlain passes it: it gives 0 and passes control on, before the next
// command runs. A loop's closing brace leads into the loop's test instead (kTestLoop, or
// kHeldTest for a while tested by PlainHolds), entered at once rather than through the top of
// RunPlain's loop, which would find it by its tag. Its 0 is written over by the loop's own where
// it is owed (nothing reads it between), and a while tested by PlainHolds reads no index of the
// command before it.
template <bool kEachRv, class GiveFn>
[[gnu::always_inline]] inline TagTelBasic::PlainMarkerEnd TagTelBasic::PlainMarker(TagOper*& op, int& prevIdx,
                                                                                   TagOper::Head h, GiveFn& give) {
    if (h.Kind() != '}') {
        prevIdx = op->NearIndex();
        give(0);
        op = h.Next();
        return PlainMarkerEnd::kNext;
    }
    auto* end = static_cast<TagEnd*>(op);
    if constexpr (!kEachRv) {
        // The back edge of most loops: laid out as the way on.
        if (end->TestsPlainLoop()) [[likely]] {
            op = end->TestedLoop();
            return PlainMarkerEnd::kHeldTest;
        }
    }
    prevIdx = op->NearIndex();
    if (end->TestsLoop()) {
        if constexpr (kEachRv) give(0);
        op = end->TestedLoop();
        return PlainMarkerEnd::kTestLoop;
    }
    give(0);
    op = end->Exit();
    return PlainMarkerEnd::kNext;
}

// A command RunPlain does not know by its tag. A resolved run of markers is passed in one step,
// before the next command runs: true, RunPlain goes on. A script function's return() ends its
// run, nothing is left to run (op null). False for the loop to run it, or after a return.
template <bool kEachRv, class GiveFn>
[[gnu::always_inline]] inline bool TagTelBasic::PlainOther(TagOper*& op, TagOper::Head h, int& prevIdx, int& last,
                                                           OwedRv& owed, TagVar* rv, GiveFn& give) {
    if (h.IsMarker()) {
        auto* m = static_cast<TagMarker*>(op);
        if (m->FlatLast() < 0) return false;
        give(0);
        prevIdx = m->FlatLast();
        op = AfterMarkerRun(m);
        return true;
    }
    if (h.Kind() == 'r' && owner) {
        prevIdx = op->Index();
        last = RunReturn(op, prevIdx, rv, kEachRv ? nullptr : &owed);
        op = nullptr;
    }
    return false;
}

// The run out of line: RunPlain's loop keeps its registers for the commands it knows by their tag.
template <bool kEachRv>
[[gnu::noinline]] TagTelBasic::ComputeEnd TagTelBasic::RunComputing(TagOper* op, TagVar* rv, OwedRv owed) {
    const char kind = op->Kind();
    run.curIndex.store(op->NearIndex(), std::memory_order_relaxed);
    if (ReadsRv(kind)) owed.Pay(rv);
    op->RunArgs();
    const int r = op->Run();
    StoreResultOrOwe(kEachRv ? nullptr : &owed, rv, op, r, kind);
    return {r, owed};
}

template <bool kEachRv>
[[gnu::always_inline]] inline void TagTelBasic::PlainCompute(TagOper*& op, TagOper::Head h, int& prevIdx, int& last,
                                                             OwedRv& owed, TagVar* rv) {
    const ComputeEnd end = RunComputing<kEachRv>(op, rv, owed);
    last = end.r;
    owed = end.owed;
    prevIdx = op->NearIndex();
    op = h.Next();
}

// A loop's test as RunPlain runs it (step: RunPlain's step).
template <bool kEachRv, class StepFn>
[[gnu::always_inline]] inline void TagTelBasic::PlainLoopTest(TagOper*& op, int& prevIdx, VarFrame frame,
                                                              StepFn& step) {
    auto* w = static_cast<TagForWhile*>(op);
    if constexpr (kEachRv) {
        LoopState& s = run.live->loops[w->Slot()];
        step([&]() __attribute__((always_inline)) { return w->RunIn(s, prevIdx, frame); },
             [&]() __attribute__((always_inline)) { return w->NextIn(s, frame); });
    } else if (!w->PlainTest()) {
        // Nothing here writes _retVal: the run and the choice in one, the condition's value
        // tested as it is written.
        TagOper* to = nullptr;
        step([&]() __attribute__((always_inline)) {
                 to = w->TestIn(run.live->loops, prevIdx, frame);
                 return 0;
             },
             [&]() __attribute__((always_inline)) { return to; });
        // Into the body past its opening markers, as the top of RunPlain's loop would pass them:
        // their 0 is the loop's, their last one the command run before.
        if (to == w->Body() && w->BodyRun()) {
            prevIdx = w->BodyRunLast();
            op = w->BodyRun();
        }
    } else {
        PlainHeldTest(op, prevIdx, frame, step);
    }
}

// As PlainLoopTest, for a while whose test is one integer step and whose body is entered past
// its opening markers: the checks that cannot fail are left out. The body is laid out as the way
// on, the loop's exit apart.
template <class StepFn>
[[gnu::always_inline]] inline void TagTelBasic::PlainHeldTest(TagOper* op, int& prevIdx, VarFrame frame,
                                                              StepFn& step) {
    auto* w = static_cast<TagForWhile*>(op);
    bool in = false;
    step([&]() __attribute__((always_inline)) {
             in = w->PlainHolds(frame);
             return 0;
         },
         [&]() __attribute__((always_inline)) {
             if (in) [[likely]] return w->BodyRun();
             return w->Leave(run.live->loops[w->Slot()]);
         });
    if (in) prevIdx = w->BodyRunLast();
}

// An if as RunPlain runs it (step: RunPlain's step): the branch taken past the markers it opens
// with, as the top of RunPlain's loop would pass them: their 0 is the if's, their last one the
// command run before.
template <bool kEachRv, class StepFn>
[[gnu::always_inline]] inline void TagTelBasic::PlainIf(TagOper* op, int& prevIdx, TagVar* rv, VarFrame frame,
                                                        StepFn& step) {
    auto* c = static_cast<TagIf*>(op);
    if constexpr (kEachRv) {
        // An else-if's condition may read _retVal: the if's 0 is written first. A chain with a
        // table reads its own variable only: unless that is _retVal, the conditions are tested
        // after the 0 as before it.
        const bool late = c->TestsOtherThan(rv, frame);
        step([&]() __attribute__((always_inline)) { return late ? 0 : c->RunIn(frame); },
             [&]() __attribute__((always_inline)) {
                 return late ? c->TestBranch(frame, &prevIdx)
                             : c->Branch<true>(c->Cond().Holds(frame), frame, &prevIdx);
             });
    } else {
        // Nothing here reads _retVal: the conditions are tested once the if's 0 is owed, by the
        // chain's table when it has one.
        step([]() __attribute__((always_inline)) { return 0; },
             [&]() __attribute__((always_inline)) { return c->TestBranch(frame, &prevIdx); });
    }
}

// A switch as RunPlain runs it (step: RunPlain's step): the block taken past the markers it opens
// with, as for an if.
template <class StepFn>
[[gnu::always_inline]] inline void TagTelBasic::PlainSwitch(TagOper* op, int& prevIdx, VarFrame frame,
                                                            StepFn& step) {
    auto* c = static_cast<TagSwitch*>(op);
    step([c]() __attribute__((always_inline)) { return c->Run(); },
         [&]() __attribute__((always_inline)) { return c->NextIn<true>(frame, &prevIdx); });
}

// Runs, from op on, the commands the loop knows by their tag (calculations, conditions, loops,
// switches, calls and resolved runs of block markers; see ResolveMarkerRuns), the commands that
// only compute and a script function's return exactly as the loop's own step runs them, but
// without the services the loop offers between commands. Each result goes to _retVal (kEachRv)
// or is owed to it. Looks between commands at what the loop looks at (after a call at once,
// else every kLookEvery commands).
// Stops at the first command the loop must run itself (any other, or the end of the list; after
// a return op is null) and returns false; returns true when, after a command, it stops for the
// loop to serve what came up: an attention bit, a stop, a hang-up with a handler to run, an
// armed timer or a spent budget. op, prevIdx and last are left as the loop would leave them.
// Only for a list of fewer than TagOper::kNearCount commands: each carries its index itself.
template <bool kEachRv>
bool TagTelBasic::RunPlain(TagOper*& opRef, int& prevRef, int& lastRef, OwedRv& owedRef, TagVar* rv,
                           TagTelBasic* main, const std::atomic<bool>& stop) {
    // Kept in locals, which a variable's store cannot be taken to write, till it leaves.
    TagOper* op = opRef;
    int prevIdx = prevRef;
    int last = lastRef;
    OwedRv owed = owedRef;
    auto leave = [&](bool serve) {
        std::tie(opRef, prevRef, lastRef, owedRef) = std::tie(op, prevIdx, last, owed);
        return serve;
    };
    const PlainLooks looks(*this, *main, pHbCall, stop);
    // Commands left before the next look and of the budget (charged a span at a time), as locals.
    int budget = kPlainBudget;
    int span = std::min(kLookEvery, budget);
    int look = span;
    auto give = [&](int r) {
        if constexpr (kEachRv) {
            if (rv) StoreRv(rv, r);
        } else {
            owed.on = true;
            owed.r = r;
        }
    };
    // A command the loop runs by its tag: its run, its result, then where it leads (an else-if's
    // condition may read _retVal, so the result goes first).
    auto step = [&](auto&& runIt, auto&& next) __attribute__((always_inline)) {
        const int idx = op->NearIndex();
        run.curIndex.store(idx, std::memory_order_relaxed);
        last = runIt();
        give(last);
        prevIdx = idx;
        op = next();
    };
    // The frame the commands' slots resolve against, at hand for the loop (a call may compile
    // at run time, which can move it: taken again after each).
    VarFrame frame = run.slots.Frame();
    // A calculation or an expression leads on to the command in its head (it relinks nothing).
    auto calc = [&](auto* c, TagOper::Head h) __attribute__((always_inline)) {
        step([&]() __attribute__((always_inline)) { return c->RunIn(frame); },
             [&]() __attribute__((always_inline)) { return h.Next(); });
    };
    while (op) {
        const TagOper::Head h = op->Read();
        // Lone block markers first, ahead of the commands' switch (most blocks open and close with one).
        if (h.MarkerAlone()) {
            switch (PlainMarker<kEachRv>(op, prevIdx, h, give)) {
            case PlainMarkerEnd::kNext: continue;
            case PlainMarkerEnd::kTestLoop: goto testLoop;
            case PlainMarkerEnd::kHeldTest: goto heldTest;
            }
        }
        switch (h.Fast()) {
        case TagOper::kFastNone:
            if (h.ComputesOnly()) {
                PlainCompute<kEachRv>(op, h, prevIdx, last, owed, rv);
                break;
            }
            if (PlainOther<kEachRv>(op, h, prevIdx, last, owed, rv, give)) continue;
            return leave(false);
        case TagOper::kFastCall: {
            // A light call is looked after as any command; after a run through the function's
            // loop the frame may have moved, and the look comes at once.
            const PlainCallEnd end = PlainCall<kEachRv>(op, prevIdx, last, owed, rv, main, frame);
            if (end == PlainCallEnd::kServe) return leave(true);
            if (end == PlainCallEnd::kLight) break;
            frame = run.slots.Frame();
            budget -= span - look;
            span = look = 1;
            break;
        }
        case TagOper::kFastCalc: calc(static_cast<TagCalculate*>(op), h); break;
        case TagOper::kFastCalcAt: calc(static_cast<TagCalculateAt*>(op), h); break;
        case TagOper::kFastExpre: calc(static_cast<TagExpre*>(op), h); break;
        case TagOper::kFastWhile:
        testLoop:
            PlainLoopTest<kEachRv>(op, prevIdx, frame, step);
            break;
            // A while tested by PlainHolds, from its closing brace.
        heldTest: __attribute__((unused));
            PlainHeldTest(op, prevIdx, frame, step);
            break;
        case TagOper::kFastIf:
            PlainIf<kEachRv>(op, prevIdx, rv, frame, step);
            break;
        case TagOper::kFastSwitch:
            PlainSwitch(op, prevIdx, frame, step);
            break;
        default:
            return leave(false);
        }
        // Between two commands: what the loop would look at.
        if (--look > 0) continue;
        budget -= span;
        if (budget <= 0) return leave(true);
        span = look = std::min(kLookEvery, budget);
        if (looks.Asked()) return leave(true);
    }
    return leave(false);
}

[[gnu::always_inline]] inline bool TagTelBasic::PollTimers(TagTelBasic* main, TagVar* rv, OwedRv& owedRv) {
    if (!main->timers || !main->timers->Armed()) return false;
    owedRv.Pay(rv);
    main->timers->Poll();
    return true;
}

[[gnu::always_inline]] inline TagOper* TagTelBasic::PassOn(TagOper* next, int& prevIdx, TagVar* rv, OwedRv& owedRv, bool owing, bool timing,
                             TagTelBasic* main) {
    if (!next || !next->IsMarker()) return next;
    if (static_cast<TagMarker*>(next)->Resolved() && !timing && !Host().followsRunLines)
        return SkipMarkerRun(next, prevIdx, rv, owing ? &owedRv : nullptr);
    owedRv.Pay(rv);
    return PassMarkers(next, prevIdx, rv, main);
}

[[gnu::always_inline]] inline uint32_t TagTelBasic::LoopAttention(const TagTelBasic* main) const {
    return main == this ? Attention() : Attention() | main->Attention();
}

TagOper* TagTelBasic::FlowRoundEnd(bool& jumped) {
    jumped = false;
    if (run.runOnce) return nullptr;
    // The end of the flow ends a hang-up handler; a quit or a reload it held back is served
    // here, before the flow waits for its next call.
    run.inHangup = false;
    if (run.runMarker != 7 && QuitPending()) {
        if (prog.sysQuitIndex <= 0) {
            LogMsg2("sysQuitIndex<=0");
            return nullptr;
        }
        jumped = true;
        return prog.ops[prog.sysQuitIndex];
    }
    if (run.quitFlag) return nullptr;   // the end of the quit handler
    return prog.ops[0];
}

bool TagTelBasic::QuitWaitsForHangUp() {
    if (prog.closeIndex <= 0 || run.runMarker == 7 || !pHbCall) return false;
    if (run.inHangup) return true;
    int state = pHbCall->CallState();
    if (state == 1) {
        pHbCall->Log("quit during a call: the call is hung up, its OnDisconn handler runs first");
        pHbCall->HangupForStop();
        state = pHbCall->CallState();
    }
    return state == 2;
}

TagOper* TagTelBasic::QuitAfterHangUp() {
    if (!run.inHangup || run.runMarker == 7 || prog.sysQuitIndex <= 0 || !QuitPending()) return nullptr;
    run.inHangup = false;
    return prog.ops[prog.sysQuitIndex];
}

void TagTelBasic::ShowRunningLine(const TagOper* op, char kind, int idx, int prevIdx, bool function) {
    if (!function) {
        Host().ShowRunLine(idx, op->SourceLine(), lineNo);
        return;
    }
    Host().ShowRunFuncLine(idx, op->SourceLine(), lineNo, funcName, kind == 'R',
                           prevIdx >= 0 && prevIdx < (int)prog.ops.size() && prog.ops[prevIdx]->Kind() == 'R');
}

bool TagTelBasic::ServeFlowRequests(uint32_t attn, TagOper* next, int& prevIdx, TagVar* rv, OwedRv& owedRv) {
    if (attn & kAttnVars) {
        owedRv.Pay(rv);   // a read sees _retVal as it stands
        LineFlow(this)->ServeVarRequest();
    }
    bool quit = (attn & (kAttnQuit | kAttnReload)) && QuitPending();
    if (quit && QuitWaitsForHangUp()) quit = false;   // the hang-up handler first
    if (prog.sysQuitIndex > 0 && quit && run.runMarker != 7) {
        if (run.reloadRequest && IsReloadPending()) {
            char msg[64];
            std::snprintf(msg, sizeof msg, "IsReload..., quitindex=%d", prog.sysQuitIndex);
            pHbCall->Log(msg);
        }
        run.curOp = prog.ops[prog.sysQuitIndex];
    } else if (prog.sysQuitIndex <= 0 && quit) {
        LogMsg2("sysQuitIndex<=0");
        return false;
    } else if (prog.closeIndex > 0 && pHbCall->CallState() == 2 && run.runMarker != 7) {
        run.inHangup = true;
        run.curOp = prog.ops[prog.closeIndex];
    } else {
        owedRv.Pay(rv);
        run.curOp = PassMarkers(next, prevIdx, rv, this);
    }
    return true;
}

bool TagTelBasic::ServeFunctionRequests(TagTelBasic* main, TagOper* next, int& prevIdx, TagVar* rv,
                                        OwedRv& owedRv) {
    owedRv.Pay(rv);
    run.curOp = PassMarkers(next, prevIdx, rv, main);
    if (main->Attention() & kAttnVars) LineFlow(main)->ServeVarRequest();
    // A quit does not cut a function that the hang-up handler runs: the handler runs to its end.
    if ((main->Attention() & (kAttnQuit | kAttnReload)) && main->QuitPending() && main->run.runMarker != 7 &&
        !(main->prog.closeIndex > 0 && main->run.inHangup))
        return false;
    return !(main->prog.closeIndex > 0 && pHbCall->CallState() == 2);
}

// The one run loop of flows and script functions. Each turn runs the current command by the
// loop's own step (the run-line display, the step bound, the debugger's break and step, then the
// command), then, between commands, polls an armed timer and serves what is asked for: while
// nothing is, the plain commands that follow run by RunPlain. main is the flow whose line
// services apply (this flow, or a function's owner); function: a claimed script function, which
// leaves the run at the end of its list, at a quit or at a hang-up it does not handle itself,
// where a flow goes on at its first command, its OnSysQuit or its hang-up handler. stop ends
// the run. Its last command's result.
int TagTelBasic::RunLoop(TagTelBasic* const main, const bool function, const std::atomic<bool>& stop) {
    const CurrentFlowScope current(this, &run.slots.Frame());
    int prevIdx = TagOper::kNoPrev;
    TagVar* const rv = RetVal();
    // Results only _retVal would receive may be owed when the script never names _retVal: it is
    // written before a command that reads it, a break, a timer and the end of the run. A child's
    // _retVal is its parent's result: a child writes every result.
    OwedRv owedRv;
    OwedRv* const owed = main->prog.retValRead || isChild ? nullptr : &owedRv;
    int last = 0;
    // A function's run starts between commands while nothing asks for the loop, so that its
    // body's opening brace is passed like any other run of markers; a flow's, and a function's
    // that is asked for something, starts with the step of its first command.
    bool between = function && pHbCall && LoopAttention(main) == 0 &&
                   !(main->prog.closeIndex > 0 && pHbCall->CallState() == 2);
    // The look at what is asked for, made already for this turn (at a function's start).
    bool looked = between;
    TagOper* next = run.curOp;
    bool timing = between && main->timers && main->timers->Armed();
    while (!stop.load()) {
        if (!between) {
            if (!run.curOp) {
                bool jumped = false;
                if (function || !(run.curOp = FlowRoundEnd(jumped))) break;
                if (jumped) continue;
            }
            TagOper* const op = run.curOp;
            const TagOper::Head h = op->Read();
            if (!pHbCall) {
                if (!function) LogMsg2("pHbCall==NULL");
                break;
            }
            if (main->run.live->stepLimit > 0 && ++main->run.live->steps > main->run.live->stepLimit) break;
            const int idx = op->Index();
            run.curIndex.store(idx, std::memory_order_relaxed);
            if (Host().followsRunLines) ShowRunningLine(op, h.Kind(), idx, prevIdx, function);
            if (h.IsLoop()) run.live->loopPrev = prevIdx;
            if (LoopAttention(main) & kAttnBreak) {
                owedRv.Pay(rv);   // the debugger shows _retVal
                if (dbg.breakpoints.Has(idx)) main->SetBreakMode(true);
                if (main->dbg.breakMode) main->WaitStep();
            }
            if (ReadsRv(h.Kind())) owedRv.Pay(rv);
            op->RunArgs();
            last = RunOp(op, h.Fast(), run, prevIdx);
            if (!function && !pHbCall) {
                LogMsg2("pHbCall==NULL");
                break;
            }
            StoreResultOrOwe(owed, rv, op, last, h.Kind());
            prevIdx = idx;
            if (h.Kind() == 'r') {
                TagOper* const quitOp = function ? nullptr : QuitAfterHangUp();
                if (!quitOp) break;
                run.curOp = quitOp;
                continue;
            }
            timing = PollTimers(main, rv, owedRv);
            next = NextOp(op, h, run);
        }
        between = false;
        if (!pHbCall) {
            if (!function) LogMsg2("pHbCall==NULL");
            break;
        }
        const uint32_t attn = looked ? 0 : LoopAttention(main);
        if (!looked && (attn != 0 || (main->prog.closeIndex > 0 && pHbCall->CallState() == 2))) {
            const bool goOn = function ? ServeFunctionRequests(main, next, prevIdx, rv, owedRv)
                                       : ServeFlowRequests(attn, next, prevIdx, rv, owedRv);
            if (!goOn) break;
            continue;
        }
        looked = false;
        // Nothing to serve: on to the next command, past a resolved run of markers.
        run.curOp = PassOn(next, prevIdx, rv, owedRv, owed != nullptr, timing, main);
        // Then the plain commands that follow, while nothing else asks for the loop; when they
        // stop for the loop's services, the loop serves them as after its own step.
        TagOper* const cur = run.curOp;
        if (!cur || !(cur->PlainRuns() || (function && cur->Kind() == 'r')) || timing ||
            main->run.live->stepLimit != 0 || Host().followsRunLines || prog.ops.size() >= TagOper::kNearCount)
            continue;
        between = owed ? RunPlain<false>(run.curOp, prevIdx, last, owedRv, rv, main, stop)
                       : RunPlain<true>(run.curOp, prevIdx, last, owedRv, rv, main, stop);
        if (!between) continue;
        next = run.curOp;
        if (!pHbCall) {
            if (!function) LogMsg2("pHbCall==NULL");
            break;
        }
        timing = PollTimers(main, rv, owedRv);
    }
    owedRv.Pay(rv);
    return last;
}

int TagTelBasic::RunFlow() {
    run.caller = nullptr;
    if (initRet != 0) return -1;
    flowfn::SeedRand(plat::GetTickCount());
    Host().SetLineStatus(lineNo, GbkText("运行"));
    if (!isChild) LogRunStart(lineNo, fileName);
    run.stopFlag = false;
    run.loopEnd = false;
    if (prog.ops.empty()) {
        run.stopFlag = true;
        run.loopEnd = true;
    } else {
        run.curOp = prog.ops[0];
    }
    if (pHbCall) pHbCall->SetStop(false);
    MarkRunStarted();
    run.quitFlag = false;
    RefreshAttention();
    if (!isChild && pHbCall) pHbCall->SetCallState(-1);
    const int last = RunLoop(this, false, run.loopEnd);
    run.inHangup = false;
    ReleaseMapVars();
    if (isChild && pHbCall && pHbCall->CallState() == 12) pHbCall->SetCallState(2);
    run.ended = true;
    if (!isChild) Host().SetLineStatus(lineNo, GbkText("已停止"));
    if (FlowLineSettings* set = OwnLineSettings()) set->stdOut.Close();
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
    TagTelBasic* main = owner ? owner : this;
    run.stopFlag.store(false, std::memory_order_release);
    if (prog.ops.empty()) run.stopFlag.store(true, std::memory_order_release);
    else run.curOp = prog.ops[0];
    lineNo = main->lineNo;
    pHbCall = main->pHbCall;
    run.ended.store(false, std::memory_order_release);
    run.curIndex.store(0, std::memory_order_relaxed);
    run.quitFlag.store(false, std::memory_order_release);
    RunLoop(main, true, run.stopFlag);
    ReleaseMapVars();
    run.curIndex.store(-1, std::memory_order_relaxed);
    run.ended.store(true, std::memory_order_release);
    return 0;
}
