// One compiled flow script: a line's main flow, a script function, or a child flow of RunHbs.
// The main-flow constructor is the compile driver; RunFlow and RunFunction run it. Its parts:
// the compiled program, the run state, the debugger's view and, on a line's main flow, the
// line's own resources.
#pragma once
#include "BlockMarkers.h"
#include "Calculate.h"
#include "EngineHost.h"
#include "FlowParts.h"
#include "HbCall.h"
#include "LineResources.h"
#include "MemHbs.h"
#include "OpArena.h"
#include "Oper.h"
#include "SplitExpr.h"
#include "StdOut.h"
#include "SysTimersPtr.h"
#include "Var.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct RecKeyword;
class TagIf;
class TagReturn;
class TagSysTimers;
class SharedProgram;

constexpr int kMaxLineBytes = 1024;

class TagTelBasic {
public:
    // Main flow (parent null) or child flow: compiles the file; the result is in initRet.
    TagTelBasic(const std::string& file, int lineNo, TagHbCall* call, TagTelBasic* parent);
    // An empty script function defined in file and owned by owner.
    TagTelBasic(const std::string& file, const std::string& name, TagTelBasic* owner);
    // A line's main flow running a program other lines share (SharedProgram.cpp): its own
    // variables, functions and slot tables, the program's commands.
    TagTelBasic(std::shared_ptr<const SharedProgram> program, int lineNo, TagHbCall* call);
    // Script function index of such a line (owner): its name and commands now, its variables,
    // parameters and slot table when first needed (Ready).
    TagTelBasic(const TagTelBasic& model, TagTelBasic* owner, int index);
    ~TagTelBasic();
    TagTelBasic(const TagTelBasic&) = delete;
    TagTelBasic& operator=(const TagTelBasic&) = delete;

    // ---- compile driver ----
    int CompileFile(int line, const std::string& file);
    void ReportCompileMessage(int line, const std::string& text, const std::string& extra, bool isWarning);
    int NoteCaller(TagTelBasic* callee, const std::string& callerName);
    static bool ForgetCaller(TagTelBasic* function, const std::string& name);
    void ForgetCallerEverywhere(const std::string& name);
    static int CallerCount(TagTelBasic* function);
    void SetDefText(const std::string& t) { prog.EditFacts().defText = t; }
    void SetPruneFunctions(int v) { MainPart().pruneFunctions = v; }
    void InheritVar(const TagVar& v);
    std::string ReportFileName() const;

    // ---- line compiler ----
    // A run-time compile ("RunLine(") leaves the block links of the commands before it alone.
    int CompileLine(const std::string& text, int lineNo, bool linkBlocks = true);
    const RecKeyword* FindStatement(const char* line, std::string& keyword, int* consumed) const;
    static bool IsValidName(const std::string& text);
    static int AssignHead(const std::string& line, std::string& name, std::string& indexText);
    int IncDecHead(int lineNo, const std::string& line, std::string& name, char& op);
    void StripComment(std::string& line, int lineNo);
    static int SplitCallName(const std::string& text, std::string& name, std::string& rest);
    int FindOwnVar(const std::string& name) const;
    int FindParam(const std::string& name) const;
    // The slot of the variable a name reaches in this flow (its own, then a function's
    // parameter, then its main flow's): its index in its table, or -1 (out unchanged).
    int FindSlot(const std::string& name, VarSlot* out);
    // FindSlot, else a new variable of this flow (-1 then).
    int FindOrCreateSlot(const std::string& name, VarSlot* out);
    // The slot of an operand (a variable's or a literal's): as FindSlot, 0 for a literal, -2
    // for an operand of no such kind.
    int ResolveSlot(const ExprOperand& operand, VarSlot* out);
    // The variable a slot of this flow names (null for an empty slot).
    TagVar* VarAt(VarSlot slot) const { return run.slots.Frame().At(slot); }
    // FindSlot giving the variable.
    int FindVar(const std::string& name, TagVar** out);
    int FindFunctionIndex(const std::string& name) const;
    int FindFunction(const std::string& name, TagTelBasic** out);
    // Declares the parameters (the first kMaxParams of them).
    void SetParams(const std::vector<std::string>& names);
    static int ParseIncludeName(const std::string& text, std::string& file);
    static int SplitArgs(const std::string& text, std::vector<std::string>& parts, char sep, char endChar);
    int SetRetVal(const TagVar& v) {
        TagVar* r = RetVal();
        if (!r) return 0;
        r->Assign(v);
        return r->intVal;
    }
    // A message box for a run-time error (none for a child flow).
    void ShowRunError(int lineNo, const std::string& text, const std::string& extra);

    // ---- expressions ----
    int ClassifyStatement(const std::string& text, std::string& target, std::string& indexText, size_t& offset);
    int CompileAssignment(int lineNo, const std::string& text, VarSlot* target, VarSlot* left, char& op,
                          VarSlot* right, bool& created);
    // The slots of a statement's arguments: a literal's or variable's own, an expression's result
    // (its steps wait in the compile state for the command).
    int CompileArgumentSlots(int lineNo, const std::string& stmt, const std::vector<std::string>& parts,
                             std::vector<VarSlot>& out);
    void AppendCommand(TagOper* op, const std::string& text, int lineNo, char kind);
    std::string NewTempName();
    // The counter of temporaries' names: a script function shares its main flow's.
    int* TempCounter() { return owner ? &owner->tempCounter : &tempCounter; }
    void DropLastVar();
    TagVar* AddVar(const std::string& name);
    TagVar* AddVar(std::unique_ptr<TagVar> v) { return run.vars.Add(std::move(v)); }

    // ---- run loop ----
    int RunFlow();
    // Runs a script function; refused (-3) while it runs already.
    int RunFunction(TagTelBasic* caller);
    // A caller that writes the parameters claims the function first, runs it claimed, reads
    // the parameters and result back and then releases it.
    bool TryClaim() {
        Ready();
        return ClaimBuilt();
    }
    // TryClaim of a flow with nothing left to build (Built()).
    bool ClaimBuilt() { return !run.running.exchange(true, std::memory_order_acq_rel); }
    // Whether Ready() has nothing to build.
    bool Built() const { return pendingFunc_.load(std::memory_order_acquire) < 0; }
    // A script function of a line running a shared program gets its variables, parameters and
    // slot table on first need: whatever runs it (TryClaim) or reads them from outside its run
    // (the debugger) calls this first. Any thread may: the first one builds, the others wait.
    void Ready() {
        if (!Built()) BuildFromProgram();
    }
    int RunClaimed(TagTelBasic* caller);
    // A function whose body is its return() alone, while nothing asks for the loop (CallRoute.cpp):
    // whether a call may run it light now (the checks the loop makes on entering it; plainMain: the
    // main flow of a plain run, which runs with no step bound and no armed timer), and, claimed,
    // that run: the return() as the loop would run it, without the loop (the same stores and
    // results).
    bool CanRunLight(const TagTelBasic* plainMain) const;
    // The last of those checks, made apart (it calls the line's call): whether the function's line
    // flow has a hang-up handler, and whether that handler is due (the call hung up).
    bool HasHangUpHandler() const;
    bool HangUpHandlerDue() const;
    void RunClaimedLight(TagTelBasic* caller, const LightReturn& lr);
    // Its parts: the stores of its start (the caller, the line, the return as the current
    // command); its end once the return's integer step gave value (null: the step took the other
    // path, the return's expressions run in full); the stores of that end.
    void EnterLight(TagTelBasic* caller, const LightReturn& lr);
    void EndLight(const LightReturn& lr, const TagVar* value);
    void LeaveLight();
    // Whether that return's expressions and target write only this function's own variables
    // (never a parameter, a global or a caller's variable).
    bool LightWritesOwnOnly(const TagReturn& ret) const;
    // Notes _retVal and what a light run of ret needs (prog.Light(); none for a null ret).
    void NoteLightReturn(TagReturn* ret);
    void ReleaseClaim() { run.running.store(false, std::memory_order_release); }
    void SetQuit(bool v) {
        run.quitFlag = v;
        if (v) attention.fetch_or(kAttnQuit);
    }
    bool IsQuit() const { return run.quitFlag; }
    // Asks the line's flow to be built again from its script; a line out of a call has its
    // waits ended at once.
    void SetReload(bool v);
    // A reload was asked and the line is neither dialling nor talking: the loop leaves the flow
    // (through OnSysQuit when it has one) so that it can be rebuilt.
    bool IsReloadPending() const;
    bool IsBreakMode() const { return dbg.breakMode; }
    void SetBreakMode(bool v) {
        dbg.breakMode = v;
        dbg.stepGiven = false;
        if (v) attention.fetch_or(kAttnBreak);
    }
    void Step() { dbg.stepGiven = true; }
    void WaitStep();
    // The debugger's reads of the command list hold ListLock() ("RunLine(" changes the list).
    void SetBreakpoint(int index, bool on);
    bool HasBreakpoint(int index) const;
    void ClearBreakpoints();
    // Asks a running flow to stop (line manager).
    void RequestStop();

    // Another thread: runs read on the thread of this flow's line (LineFlow) where its variables
    // hold still: at its next command boundary, inside a command's wait, or at once when the
    // line is held at a break; waits up to waitMs. A line whose run has ended (or not started)
    // is read at once, here. False when the line did not answer in time: read did not run and
    // never will. read takes no lock but the list lock.
    bool ReadOnLine(const std::function<void()>& read, int waitMs);
    // ReadOnLine copying this main flow's variable values into target (a copy compiled from the
    // same script). False (target keeps its values) when the line did not answer in time.
    bool CopyVarsInto(TagTelBasic& target, int waitMs);
    // The line's thread: runs the read asked for, if any.
    void ServeVarRequest();
    // The line's thread, held at a break: waits up to ms for a read to be asked and runs it.
    void AwaitVarRequest(int ms);

    // The flow that owns the line's resources (the owner of a function, the parent of a child).
    static TagTelBasic* LineFlow(TagTelBasic* flow);
    // Connects a TCP socket to host and port within seconds: 0 (socket set), -9 time-out, the
    // connect step's negative code, or kTcpConnectStopped when the flow's stop flag ends the wait.
    static int TcpConnect(TagTelBasic* flow, int& socket, const std::string& host, int port, int seconds);
    TagTelBasic* MainFlow() { return owner ? owner : this; }
    // _retVal: the second of the flow's own variables.
    static constexpr int kRetValIndex = 1;
    TagVar* RetVal() { return run.vars.size() > kRetValIndex ? run.vars[kRetValIndex] : nullptr; }

    // What the run loops look at between commands only when its bit is set: a quit or reload
    // request, break mode or a breakpoint (dbg.breakpoints). A request sets its bit; a run's
    // start clears the bits of requests no longer pending.
    enum : uint32_t { kAttnQuit = 1, kAttnReload = 2, kAttnBreak = 4, kAttnVars = 8 };
    std::atomic<uint32_t> attention{0};

private:
    // The function index of the shared program still to build from (-1: built, or none). Beside
    // attention, where it fills the padding.
    std::atomic<int32_t> pendingFunc_{-1};

public:
    // This flow's bits and its parent's.
    uint32_t Attention() const {
        uint32_t a = attention.load(std::memory_order_relaxed);
        if (parent) a |= parent->attention.load(std::memory_order_relaxed);
        return a;
    }
    void RefreshAttention();

    // ---- parts ----
    // Made with a main flow; a script function has none unless it defines functions or
    // includes files itself (MainPart makes it then).
    std::unique_ptr<FlowMainPart> mainPart;
    // The memory of the commands of a main flow and its functions (null in a function).
    OpArena* Arena() const { return mainPart ? mainPart->arena.get() : nullptr; }
    FlowMainPart& MainPart() {
        if (!mainPart) mainPart = std::make_unique<FlowMainPart>();
        return *mainPart;
    }
    // The flow runs commands a shared program holds (it and its functions own none).
    bool BorrowsCommands() const {
        const TagTelBasic* m = owner ? owner : this;
        return m->mainPart && m->mainPart->program;
    }
    // Notes that the compiled program may not be shared with other lines, and why (the first
    // reason counts).
    void NoteLineBound(const char* why);
    // The flow's script functions (none for a script function, as a rule).
    using FuncList = std::vector<std::unique_ptr<TagTelBasic>>;
    const FuncList& Functions() const;
    // The one lock of the command and variable lists of a line's flow and its functions.
    std::mutex& ListLock() const;
    FlowProgram prog;
    FlowRunState run;
    FlowDebugView dbg;
    // The line's own tables; only a line's main flow has them (see Resources()).
    LineResources* OwnResources() const { return mainPart ? mainPart->lineRes.get() : nullptr; }
    LineResources* Resources() { return LineFlow(this)->OwnResources(); }

    // A line's main flow, when it goes, removes the line's play and speech files.
    void RemoveLineVoiceFiles(const FlowLineSettings& set) const;

    // ---- compiler's working state: present only while the flow compiles ----
    std::unique_ptr<FlowCompileState> cs;
    int tempCounter = 0;
    // A "RunHbs(" child flow (with the identity below; here it fills the counter's padding).
    bool isChild = false;

    // ---- identity and line settings ----
    // Names shared with every flow that carries the same one (a file's functions share its name).
    VarName funcName{"_main_"};
    int initRet = 0;
    int lineNo = 0;
    VarName fileName;
    // The line table's entry of a line's main flow (null otherwise).
    void* LineEntry() const { return mainPart ? mainPart->lineEntry : nullptr; }
    TagHbCall* pHbCall = nullptr;
    TagTelBasic* owner = nullptr;
    TagTelBasic* parent = nullptr;
    // The flow's script timers; null in a script function.
    SysTimersPtr timers;
    FlowServices* Services() const { return mainPart ? mainPart->services.get() : nullptr; }
    // The line's settings: only a line's main flow has them (see Line()).
    FlowLineSettings* OwnLineSettings() const { return mainPart ? mainPart->lineSet.get() : nullptr; }
    FlowLineSettings& Line() { return *LineFlow(this)->mainPart->lineSet; }
    const FlowLineSettings& Line() const { return *LineFlow(const_cast<TagTelBasic*>(this))->mainPart->lineSet; }

private:
    void BuildFromProgram();
    // RunFlow's start: the run no longer counts as ended (ReadOnLine reads such a flow at once).
    void MarkRunStarted();
    // What every flow made for a line (or a child of one) does first: the line's parts (a main
    // flow's), timers, services, the name and number, the old report removed, the call. False
    // (initRet -2) when the call cannot run a flow.
    bool StartFlow(const std::string& file, int line, TagHbCall* call, bool lineMain);
    void CreateSystemVars();
    void CheckBlocks(int lastLine);
    void PruneFunctions();
    // A flow whose compile ended gives back the growth slack of its tables.
    void TrimTables();
    // Drops the compiler's working state here and in the functions, and the slack of the lists.
    void EndCompile();
    bool QuitPending() const;
    // prevIdx: the index of the command run last (TagOper::kNoPrev before the first); the loops
    // read it on entry (TagWhile).
    TagOper* PassMarkers(TagOper* op, int& prevIdx, TagVar* rv, TagTelBasic* main);
    void ReleaseMapVars();
    // Writes a command's result r to the flow's result variable rv and the command's target.
    [[gnu::always_inline]] static void StoreResult(TagVar* rv, TagOper* op, int r) { StoreResult(rv, op, r, op->Kind()); }
    // The same for a command of kind k.
    [[gnu::always_inline]] static void StoreResult(TagVar* rv, TagOper* op, int r, char k) {
        if (!rv) return;
        if (!ReadsRv(k)) StoreRv(rv, r);
        if (k == 'v') op->Target().Load(*rv);
        else op->StoreResult(*rv);
    }
    [[gnu::always_inline]] static void StoreRv(TagVar* rv, int r) {
        if (rv->type != kVarMap && !rv->readOnly) [[likely]] {
            rv->StoreWholeInt(r);
        } else {
            TagVar v;
            v.SetInt(r);
            rv->Assign(v);
        }
    }
    // A result that only _retVal would have received, not written yet: the main run loop writes
    // it before anything can read _retVal (a call, a value command, a return, a break, a timer,
    // the end of the run).
    struct OwedRv {
        bool on = false;
        int r = 0;
        void Pay(TagVar* rv) {
            if (on && rv) StoreRv(rv, r);
            on = false;
        }
    };
    static bool ReadsRv(const TagOper* op) { return ReadsRv(op->Kind()); }
    static bool ReadsRv(char k) { return k == 'v' || k == 'R' || k == 'r'; }
    // StoreResult, or (owed non-null) owes the write where only _retVal would change; k is
    // op's kind.
    [[gnu::always_inline]] static void StoreResultOrOwe(OwedRv* owed, TagVar* rv, TagOper* op, int r, char k) {
        if (!owed || ReadsRv(k) || op->HasTarget()) {
            StoreResult(rv, op, r, k);
            if (owed) owed->on = false;
        } else {
            owed->on = true;
            owed->r = r;
        }
    }
    // Runs a script function's return() of index idx, which ends the function's run: what is
    // owed to _retVal is paid first (owed may be null). Its result. Out of line: it runs once a
    // run, and RunPlain's loop keeps its registers for the commands.
    [[gnu::noinline]] int RunReturn(TagOper* op, int idx, TagVar* rv, OwedRv* owed) {
        run.curIndex.store(idx, std::memory_order_relaxed);
        if (owed) owed->Pay(rv);
        op->RunArgs();
        const int r = op->Run();
        StoreResult(rv, op, r);
        return r;
    }
    // Resolves each block marker's run of markers (see TagMarker::FlatLast), here and in the functions.
    void ResolveMarkerRuns();
    // The one run loop of flows and script functions (RunLoop.cpp) and its parts.
    int RunLoop(TagTelBasic* main, bool function, const std::atomic<bool>& stop);
    uint32_t LoopAttention(const TagTelBasic* main) const;
    // Polls main's timers when one is armed, paying what is owed to _retVal first: whether it was.
    bool PollTimers(TagTelBasic* main, TagVar* rv, OwedRv& owedRv);
    // From next on while nothing is to serve: past a run of markers to the command to run next.
    TagOper* PassOn(TagOper* next, int& prevIdx, TagVar* rv, OwedRv& owedRv, bool owing, bool timing,
                    TagTelBasic* main);
    TagOper* FlowRoundEnd(bool& jumped);
    // A quit waits for the call's hang-up handler, so that what the handler records is written:
    // a call still talking is hung up and the handler taken, a hang-up not handled yet is taken,
    // and a handler that runs is not diverted. Whether the quit waits; the handler's end serves
    // it (FlowRoundEnd, or QuitAfterHangUp at its return().
    bool QuitWaitsForHangUp();
    // A return( that ends the hang-up handler while a quit waits for it: the quit handler's
    // command, or null when the run ends there.
    TagOper* QuitAfterHangUp();
    void ShowRunningLine(const TagOper* op, char kind, int idx, int prevIdx, bool function);
    bool ServeFlowRequests(uint32_t attn, TagOper* next, int& prevIdx, TagVar* rv, OwedRv& owedRv);
    bool ServeFunctionRequests(TagTelBasic* main, TagOper* next, int& prevIdx, TagVar* rv, OwedRv& owedRv);
    void ReleaseLightMapVars(const LightReturn& lr);
    // A light run's return past its integer path: its expressions, _retVal and target as
    // RunReturn writes them, the maps it left released.
    [[gnu::noinline]] void RunLightArgs(const LightReturn& lr, VarFrame frame, TagVar* rv);
    // How a call RunPlain ran ended (RunLoop.cpp).
    enum class PlainCallEnd : uint8_t { kServe, kLight, kLooped };
    template <bool kEachRv>
    PlainCallEnd PlainCall(TagOper*& op, int& prevIdx, int& last, OwedRv& owed, TagVar* rv, TagTelBasic* main,
                           VarFrame frame);
    // RunPlain's steps (RunLoop.cpp): a lone block marker, which may lead into a loop's test, a
    // command it does not know by its tag, a loop's test (PlainHeldTest for a while tested by
    // PlainHolds), an if and a switch. give and step are RunPlain's.
    enum class PlainMarkerEnd : uint8_t { kNext, kTestLoop, kHeldTest };
    template <bool kEachRv, class GiveFn>
    PlainMarkerEnd PlainMarker(TagOper*& op, int& prevIdx, TagOper::Head h, GiveFn& give);
    template <bool kEachRv, class GiveFn>
    bool PlainOther(TagOper*& op, TagOper::Head h, int& prevIdx, int& last, OwedRv& owed, TagVar* rv, GiveFn& give);
    // A command that only computes (TagOper::ComputesOnly), run as the loop's step runs it;
    // RunComputing gives its result and what is owed to _retVal after it.
    template <bool kEachRv>
    void PlainCompute(TagOper*& op, TagOper::Head h, int& prevIdx, int& last, OwedRv& owed, TagVar* rv);
    struct ComputeEnd {
        int r;
        OwedRv owed;
    };
    template <bool kEachRv>
    ComputeEnd RunComputing(TagOper* op, TagVar* rv, OwedRv owed);
    template <bool kEachRv, class StepFn>
    void PlainLoopTest(TagOper*& op, int& prevIdx, VarFrame frame, StepFn& step);
    template <class StepFn>
    void PlainHeldTest(TagOper* op, int& prevIdx, VarFrame frame, StepFn& step);
    template <bool kEachRv, class StepFn>
    void PlainIf(TagOper* op, int& prevIdx, TagVar* rv, VarFrame frame, StepFn& step);
    template <class StepFn>
    void PlainSwitch(TagOper* op, int& prevIdx, VarFrame frame, StepFn& step);
    // Runs plain commands from op on without the loop's per-command services.
    template <bool kEachRv>
    bool RunPlain(TagOper*& op, int& prevIdx, int& last, OwedRv& owed, TagVar* rv, TagTelBasic* main,
                  const std::atomic<bool>& stop);
    // Passes a resolved run of markers from op in one step, as PassMarkers would pass it.
    // The run's last marker is a plain command (ResolveMarkerRuns): its 0 goes to _retVal alone.
    [[gnu::always_inline]] TagOper* SkipMarkerRun(TagOper* op, int& prevIdx, TagVar* rv, OwedRv* owed = nullptr) {
        auto* m = static_cast<TagMarker*>(op);
        if (owed) {
            owed->on = true;
            owed->r = 0;
        } else if (rv) {
            StoreRv(rv, 0);
        }
        prevIdx = m->ResolvedLast();
        return AfterMarkerRun(m);
    }
    // Where a resolved run of markers leads: where its last marker leads (a marker's Next is its
    // next, a closing brace's its exit).
    [[gnu::always_inline]] TagOper* AfterMarkerRun(TagMarker* m) const {
        TagOper* last = m->RunsAlone() ? m : prog.ops[static_cast<size_t>(m->ResolvedLast())];
        const TagOper::Head h = last->Read();
        return h.Kind() == '}' ? static_cast<TagEnd*>(last)->Exit() : h.Next();
    }
    int CompileStatement(const std::string& stmt, const std::string& source, int lineNo);
    int CompileKeyword(const RecKeyword* kw, const std::string& stmt, const std::string& source,
                       int consumed, int lineNo);
    int CompileCall(const std::string& stmt, const std::string& source, int lineNo);
    int CompileFunctionDef(const std::string& stmt, int lineNo);
    int CompileInclude(const std::string& stmt, int consumed, int lineNo);
    int CompileAssignLine(const std::string& stmt, const std::string& source, int lineNo, bool isConst,
                          int constConsumed, int form, size_t offset, const std::string& targetName,
                          const std::string& indexText);
    int CompileConstLine(int lineNo, const std::string& stmt, int r, char op, VarSlot target, VarSlot left,
                         bool created);
    int CompileControl(const RecKeyword* kw, const std::vector<std::string>& parts, const std::string& stmt,
                       const std::string& source, int lineNo);
    // CompileControl's statements: an if or else-if, a while or for, a switch or case label, a
    // break or continue.
    int CompileIfHead(bool elseIf, const std::vector<std::string>& parts, const std::string& stmt,
                      const std::string& source, int lineNo, char kind);
    int CompileLoopHead(bool isFor, const std::vector<std::string>& parts, const std::string& stmt,
                        const std::string& source, int lineNo, char kind);
    int CompileSwitchCase(bool isSwitch, const std::vector<std::string>& parts, const std::string& stmt,
                          const std::string& source, int lineNo, char kind);
    int CompileLoopJump(bool isBreak, const std::string& stmt, const std::string& source, int lineNo, char kind);
    int CompileCondition(int lineNo, const std::string& text, const std::string& stmt, Condition* out);
    int CompileForStep(int lineNo, const std::string& text, const std::string& stmt, CalcStep* out);
    void AppendMarker(TagOper* op, const std::string& source, int lineNo, char kind);
    int LinkBlocks(int lineNo, const std::string& stmt);
    TagIf* IfAt(int pos) const;
    TagOper* OwnerOf(const TagOper* op) const { return op->OwnerIndex() >= 0 ? prog.ops[op->OwnerIndex()] : nullptr; }
    static void SetOwner(TagOper* op, const TagOper* own) { op->SetOwnerIndex(own ? own->Index() : -1); }
    int CompileOpenBrace(const std::string& stmt, const std::string& source, int consumed, int lineNo);
    int CompileCloseBrace(const std::string& stmt, const std::string& source, int consumed, int lineNo);
    void Fail(int lineNo, const char* utf8, const std::string& extra);
};

const std::string& FlowFuncName(const TagTelBasic* flow);

// A compile at run time ("RunLine(", "Eval(") in a flow: the temporaries' counter and the
// literal constants are as they were once it ends, so a loop of such compiles does not grow the
// flow's tables.
class RunTimeCompile {
public:
    explicit RunTimeCompile(TagTelBasic* flow);
    ~RunTimeCompile();
    RunTimeCompile(const RunTimeCompile&) = delete;
    RunTimeCompile& operator=(const RunTimeCompile&) = delete;

private:
    TagTelBasic* flow_;
    int* counter_;
    int savedCounter_;
    size_t savedConsts_;
    size_t savedSlots_;
};

// One level of the run-time nesting of a line flow ("RunLine(" inside "RunLine(", "RunHbs(" of
// a script that runs "RunHbs(" again); callers check kMaxNestedRuns first.
class NestedRun {
public:
    explicit NestedRun(TagTelBasic* lineFlow) : flow_(lineFlow) { ++flow_->run.live->nestedRuns; }
    ~NestedRun() { --flow_->run.live->nestedRuns; }
    NestedRun(const NestedRun&) = delete;
    NestedRun& operator=(const NestedRun&) = delete;

private:
    TagTelBasic* flow_;
};
