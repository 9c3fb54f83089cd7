// The parts of a compiled flow, by who uses them: the compiled program (written by the compiler,
// read by the run), the run state (the line thread's, with the flags other threads set), and the
// debugger's view.
#pragma once
#include "BreakpointSet.h"
#include "ControlCmds.h"
#include "MemHbs.h"
#include "PlaceList.h"
#include "RegexCache.h"
#include "Oper.h"
#include "SlotTable.h"
#include "SourceText.h"
#include "StdOut.h"
#include "Var.h"
#include "VarTable.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class TagTelBasic;
class TagReturn;

constexpr int kMaxParams = 40;
// How deep "RunLine(" and "RunHbs(" may nest on one line (each level runs on the line thread's
// stack).
constexpr int kMaxNestedRuns = 16;

// What a call needs to run a script function whose body is its return() alone in place, without
// the function's run loop (a light run).
struct LightReturn {
    TagReturn* ret = nullptr;
    // The function's own variables the return can write besides _retVal: the only ones that may
    // hold a map after a light run (every run releases them all at its end). writtenCount -1: too
    // many to list, a light run looks at all of them.
    VarSlot written[3] = {};
    int writtenCount = -1;
    // The return writes nothing but the function's own variables: a run through it leaves the
    // parameters as bound and the caller's variables as they were, so no write-back is needed.
    bool keepsArgs = false;
    // Its expressions, value or target use _retVal: the opening brace's 0 must be in it first.
    bool readsRv = true;
    // Its argument expressions are one step that stores into no element ("return(a + b);"): a
    // copy of that step, run in place of the expressions (hasOneStep).
    bool hasOneStep = false;
    // The return has a result target of its own (only then the light run makes the function's
    // frame current for it).
    bool hasTarget = false;
    // hasOneStep without hasTarget, the step integer-ready (CalcStep::IntReady) and its target the
    // return's value: a light run tries the step's integer path and copies its target.
    bool intStep = false;
    // The return's index in the function's list.
    int32_t retIndex = 0;
    CalcStep oneStep;
    // Holders (LightRef).
    mutable std::atomic<uint32_t> refs{0};
};

// A counted hold on a LightReturn: one pointer, the same one in every function flow of lines
// that run one compiled program.
class LightRef {
public:
    LightRef() = default;
    LightRef(const LightRef& o) : p_(o.p_) {
        if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    LightRef& operator=(const LightRef& o) {
        LightRef held(o);
        std::swap(p_, held.p_);
        return *this;
    }
    // Takes a new one.
    LightRef& operator=(std::unique_ptr<LightReturn> p) {
        reset();
        if (p) p->refs.store(1, std::memory_order_relaxed);
        p_ = p.release();
        return *this;
    }
    ~LightRef() { reset(); }
    void reset() {
        if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
        p_ = nullptr;
    }
    const LightReturn* get() const { return p_; }
    const LightReturn* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    const LightReturn* p_ = nullptr;
};

// What a compile settles about one flow that every line running its program reads alike: held
// once by the compiled flow and by each line's flow of that program (one counted pointer).
struct ProgramFacts {
    int paramCount = 0;
    // The index of the flow's _retVal among its own variables (RetVal()), noted when the compile
    // ends; -1 before (and for a flow without one).
    int retValIndex = -1;
    // The compile's count of errors and warnings (a compile at run time may count warnings).
    int errorCount = 0;
    int warningCount = 0;
    SourceText defText;   // a script function's heading
    // Of a script function whose body is its return() alone (an opening brace before it), found
    // when the compile ends; else null.
    LightRef light;
    mutable std::atomic<uint32_t> refs{1};
};

struct FlowProgram {
    FlowProgram() = default;
    ~FlowProgram();
    FlowProgram(const FlowProgram&) = delete;
    FlowProgram& operator=(const FlowProgram&) = delete;
    OpList ops;
    ConstTable consts;
    int closeIndex = -1;
    int sysQuitIndex = -1;
    // How many loops the list has (each has its slot in the run state).
    uint32_t loopCount = 0;
    // The script may read the main flow's _retVal: it names it, or it compiles text at run time
    // ("Eval(", "RunLine("). Without that the main run loop leaves _retVal unwritten where only
    // _retVal would receive a command's result.
    bool retValRead = false;

    // The settled facts (ProgramFacts), one reader each. Another thread (the debugger) may read
    // them while the line's thread edits its own.
    int ParamCount() const { return Facts().paramCount; }
    int RetValIndex() const { return Facts().retValIndex; }
    int ErrorCount() const { return Facts().errorCount; }
    int WarningCount() const { return Facts().warningCount; }
    const SourceText& DefText() const { return Facts().defText; }
    const LightReturn* Light() const { return Facts().light.get(); }
    // Light() of a function that takes n parameters, else null (one read for a call).
    // The defaults hold none: facts not written yet give null without a look at them.
    const LightReturn* LightTaking(int n) const {
        const ProgramFacts* const f = facts_.load(std::memory_order_acquire);
        return f && f->paramCount == n ? f->light.get() : nullptr;
    }
    // The facts to write: a flow that holds them with others gets a copy of its own first.
    ProgramFacts& EditFacts();
    void CountError() { EditFacts().errorCount++; }
    void CountWarning() { EditFacts().warningCount++; }
    // This flow holds the facts of model (a line's flow of a compiled program).
    void ShareFacts(const FlowProgram& model);

private:
    // Inline: the calls read the parameter count and the light return on every call.
    const ProgramFacts& Facts() const {
        const ProgramFacts* const f = facts_.load(std::memory_order_acquire);
        return f ? *f : Defaults();
    }
    static const ProgramFacts& Defaults();
    // Null until the first write (the defaults stand for them).
    std::atomic<ProgramFacts*> facts_{nullptr};
};

// What a flow uses only while it runs: made with the flow, and for a script function of a line
// that runs a shared program when it is built (TagTelBasic::Ready), so that a function that never
// runs holds none of it.
struct FlowRunning {
    int lastDialResult = 0;
    int nestedRuns = 0;   // the line thread's run-time nesting (a line flow's)
    // Test tools: a bound on the commands a main flow and its functions run (0: none), and the
    // count so far.
    int64_t stepLimit = 0;
    int64_t steps = 0;
    // The index of the command run before the loop command that runs now (TagOper::kNoPrev:
    // none), set by the run loop just before it runs one.
    int32_t loopPrev = TagOper::kNoPrev;
    // The state of each loop of the flow's list, by the loop's slot (TagWhile::Slot).
    LoopStates loops;
    // The last pattern each regular-expression command compiled.
    RegexCache regex;
};

struct FlowRunState {
    VarTable vars;
    ParamList params;   // one per declared parameter
    // The variables the flow's commands reach, by slot (their frame is current while it runs).
    SlotTable slots;
    TagOper* curOp = nullptr;
    TagTelBasic* caller = nullptr;
    // The own variable prog.RetValIndex() names (null while it is -1): the calls and light runs
    // reach _retVal through it.
    TagVar* retVal = nullptr;
    std::atomic<int> curIndex{-1};
    std::atomic<int> runMarker{-1};
    std::atomic<bool> quitFlag{false};
    std::atomic<bool> stopFlag{false};
    std::atomic<bool> loopEnd{false};
    std::atomic<bool> ended{true};
    std::atomic<bool> running{false};   // a script function that is being run
    std::atomic<bool> reloadRequest{false};
    // The flow is in its OnDisconn handler: from the hang-up's jump until the flow runs off its
    // last command, reaches a return( or its run ends. A reload or a quit waits for the
    // handler's end.
    std::atomic<bool> inHangup{false};
    // Test tool: a flow that runs off its last command ends instead of starting again.
    std::atomic<bool> runOnce{false};
    // Null only in a script function not built yet.
    std::unique_ptr<FlowRunning> live = std::make_unique<FlowRunning>();
};

struct FlowDebugView {
    int baseIndex = 0;   // the debugger's first tree node of a function flow
    std::atomic<bool> breakMode{false};
    std::atomic<bool> stepGiven{false};
    // The commands the line stops at (the run loops look only while the flow's attention asks).
    BreakpointSet breakpoints;
};

// Another thread's read of a line flow's variables (a copy for the registrar callbacks, the
// debugger's grids and queries): the line's thread runs it between two commands, inside a wait
// or while held at a break, so that the values are never read while the line changes them.
struct FlowVarRequest {
    std::mutex lock;
    std::condition_variable served;   // the read ran, or the slot is free again
    std::condition_variable asked;    // a read was posted (a flow held at a break waits on it)
    const std::function<void()>* read = nullptr;   // the posted read; null when nothing is asked
    std::atomic<bool> wanted{false};
};

class FlowServices;
struct FlowLineSettings;
struct LineResources;
class SharedProgram;

// What only a main flow keeps (a line's flow, a "RunHbs(" child, or a function flow that
// defines functions or includes files itself): its functions, the line's lock, settings and
// resources, services and the debugger's page. Script functions leave it out, so that each
// costs less.
struct FlowMainPart {
    FlowMainPart();
    ~FlowMainPart();
    FlowMainPart(const FlowMainPart&) = delete;
    FlowMainPart& operator=(const FlowMainPart&) = delete;
    // The memory of the commands of the flow and its functions (a main flow's): it outlives every
    // other part of the flow.
    std::unique_ptr<OpArena> arena;
    std::vector<std::unique_ptr<TagTelBasic>> functions;
    std::vector<std::string> includes;
    // The texts the compile read (the script, then each included file), for the program cache.
    std::vector<std::shared_ptr<const std::string>> sources;
    // Why the compiled program may not be shared with other lines (the first reason the compile
    // met); empty when nothing ties it to this line.
    std::string lineBound;
    // The program whose commands this flow and its functions run (a flow that compiled its own
    // has none): it outlives them.
    std::shared_ptr<const SharedProgram> program;
    int pruneFunctions = 1;
    // The function the debugger shows: the line writes it, the debugger's window reads it.
    std::atomic<TagTelBasic*> shownFunc{nullptr};
    void* dbgPage = nullptr;
    void* lineEntry = nullptr;   // the line table's entry of a line's main flow
    // The compile's first error as its report writes it ("[Error]file(line): text"); empty
    // when the flow compiled.
    std::string firstError;
    // Held while a command list of the line's flow or of its functions changes at run time
    // ("RunLine(", "Eval(" temporaries) and while the debugger reads one. Nobody takes it twice:
    // holders compile or read, they never run commands or take it again.
    mutable std::mutex listLock;
    // Held while a script function is built on first need (TagTelBasic::Ready), by whichever
    // thread needs it first; taken alone, never with another lock awaited under it.
    std::mutex buildLock;
    // The line's own tables and settings; only a line's main flow has them.
    std::unique_ptr<LineResources> lineRes;
    std::unique_ptr<FlowLineSettings> lineSet;
    std::unique_ptr<FlowServices> services;
    FlowVarRequest varRequest;
};

// The line compiler's working state: made when a compile starts (a script file, or one
// statement at run time) and dropped when it ends.
struct FlowCompileState {
    FlowCompileState() = default;
    FlowCompileState(const FlowCompileState&) = delete;
    FlowCompileState& operator=(const FlowCompileState&) = delete;
    ~FlowCompileState();
    std::vector<int> ifStack, switchStack, whileStack, braceStack, funcStack, commentStack;
    std::vector<StepList*> pendingArgs;   // owned until a command takes them
    TagVarRef pendingTarget;
    // The case labels before the next "{", in order (their targets not set yet).
    std::vector<TagSwitch::Case> caseValues;
    // Of a script function: its callers by name, with the number of calls each compiled (the
    // compile prunes the functions nobody calls).
    std::vector<std::pair<VarName, int>> callers;
    int depth = 0;
    // The first error of the compile as its report gives it (the main flow's state keeps it).
    std::string firstError;
    // What the control commands take in one piece once the compile ends (SealControl): each if
    // chain's else-ifs by its first if, and each switch's cases. The first if of an else-if's
    // chain, for the linking of blocks.
    std::unordered_map<const TagIf*, std::vector<TagIf*>> elseIfs;
    std::unordered_map<const TagIf*, TagIf*> chainHeads;
    std::unordered_map<const TagSwitch*, std::vector<TagSwitch::Case>> switchCases;

    // The first if of elseIf's chain; null for an if that starts a chain.
    TagIf* ChainHead(const TagIf* elseIf) const;
    std::span<TagIf* const> ElseIfs(const TagIf* head) const;
    // Gives an if chain's first if its else-ifs and a switch its cases (other commands: nothing).
    // flow: the flow whose compile made op (its slots name the variables op's conditions read).
    void SealControl(TagOper* op, const TagTelBasic& flow) const;
    // SealControl for each of ops, then frees what it kept for them (a script function's ends
    // with its body, before the next function's compile takes memory).
    void SealControls(const OpList& ops, const TagTelBasic& flow);
    // SealControl for a chain's first if or a switch whose construct is complete, and drops what
    // was kept for it, so that the compile keeps only the open constructs.
    void SealDone(TagOper* op, const TagTelBasic& flow);
};

// The line's voice, key and output settings. Only a line's main flow has them; its script
// functions and "RunHbs(" children use the line's (a child's run keeps them as they were).
struct FlowLineSettings {
    int starToPoint = 1;
    std::string dbErrText;   // last database error of the line (services)
    int dispKeys = 1;
    std::string sndExt = ".WAV";
    TStdOut stdOut;
    int hbsEnv = 0;
    std::string sndDirs[3];
    int lanIndex = 0;
    int breakOnKey = 1;
    char endKey = '#';
    std::string timeoutVoc = "timeout.wav";
    TagMemVocs memVocs;
};
