// One compiled flow script: a line's main flow, a script function, or a child flow of RunHbs.
// The main-flow constructor is the compile driver; RunFlow and RunFunction run it.
#pragma once
#include "Calculate.h"
#include "EngineHost.h"
#include "HbCall.h"
#include "MemHbs.h"
#include "Oper.h"
#include "SplitExpr.h"
#include "StdOut.h"
#include "Var.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct RecKeyword;
class TagIf;
class TagSysTimers;

constexpr int kMaxParams = 40;
constexpr int kMaxLineBytes = 1024;

class TagTelBasic {
public:
    // Main flow (parent null) or child flow: compiles the file; the result is in initRet.
    TagTelBasic(const std::string& file, int lineNo, TagHbCall* call, TagTelBasic* parent);
    // An empty script function defined in file and owned by owner.
    TagTelBasic(const std::string& file, const std::string& name, TagTelBasic* owner);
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
    void SetDefText(const std::string& t) { defText = t; }
    void SetPruneFunctions(int v) { pruneFunctions = v; }
    void InheritVar(const TagVar& v);
    std::string ReportFileName() const;

    // ---- line compiler ----
    int CompileLine(const std::string& text, int lineNo);
    const RecKeyword* FindStatement(const char* line, std::string& keyword, int* consumed) const;
    static bool IsValidName(const std::string& text);
    static int AssignHead(const std::string& line, std::string& name, std::string& indexText);
    int IncDecHead(int lineNo, const std::string& line, std::string& name, char& op);
    void StripComment(std::string& line, int lineNo);
    static int SplitCallName(const std::string& text, std::string& name, std::string& rest);
    int FindOwnVar(const std::string& name) const;
    int FindParam(const std::string& name) const;
    int FindVar(const std::string& name, TagVar** out);
    int FindOrCreateVar(const std::string& name, TagVar** out);
    int FindConst(int type, const std::string& text) const;
    int ResolveOperand(const ExprOperand& operand, TagVar** out);
    int FindFunctionIndex(const std::string& name) const;
    int FindFunction(const std::string& name, TagTelBasic** out);
    int AddParam(const std::string& name);
    static int ParseIncludeName(const std::string& text, std::string& file);
    static int SplitArgs(const std::string& text, std::vector<std::string>& parts, char sep, char endChar);
    int SetRetVal(const TagVar& v);
    // A message box for a run-time error (none for a child flow).
    void ShowRunError(int lineNo, const std::string& text, const std::string& extra);

    // ---- expressions ----
    int ClassifyStatement(const std::string& text, std::string& target, std::string& indexText, size_t& offset);
    int CompileAssignment(int lineNo, const std::string& text, TagVar** target, TagVar** left, char& op,
                          TagVar** right, bool& created);
    int CompileArguments(int lineNo, const std::string& stmt, int count, const std::vector<std::string>& parts,
                         std::vector<TagVar*>& out);
    void AppendCommand(TagOper* op, const std::string& text, int lineNo, char kind);
    std::string NewTempName();
    void DropLastVar();
    TagVar* AddVar(const std::string& name);

    // ---- run loop ----
    int RunFlow();
    int RunFunction(TagTelBasic* caller);
    void SetQuit(bool v) {
        quitFlag = v;
        if (v) attention.fetch_or(kAttnQuit);
    }
    bool IsQuit() const { return quitFlag; }
    void SetReload(bool v);
    bool IsReloadPending() const;
    bool IsBreakMode() const { return breakMode; }
    void SetBreakMode(bool v) {
        breakMode = v;
        stepGiven = false;
        if (v) attention.fetch_or(kAttnBreak);
    }
    void Step() { stepGiven = true; }
    void WaitStep();
    void SetBreakpoint(int index, bool on);
    bool HasBreakpoint(int index) const;
    void ClearBreakpoints();
    // Asks a running flow to stop (line manager).
    void RequestStop();

    // The flow that owns the line's resources (the owner of a function, the parent of a child).
    static TagTelBasic* LineFlow(TagTelBasic* flow);
    // Connects a TCP socket to host and port within seconds: 0 (socket set), -9 time-out, the
    // connect step's negative code, or kTcpConnectStopped when the flow's stop flag ends the wait.
    static int TcpConnect(TagTelBasic* flow, int& socket, const std::string& host, int port, int seconds);
    TagTelBasic* MainFlow() { return owner ? owner : this; }
    TagVar* RetVal() { return vars.size() > 1 ? vars[1].get() : nullptr; }

    // What the run loops look at between commands only when its bit is set: a quit or reload
    // request, break mode or a breakpoint. Bits are set with the request and cleared only by
    // the run loop once it has seen that nothing is pending.
    enum : uint32_t { kAttnQuit = 1, kAttnReload = 2, kAttnBreak = 4 };
    std::atomic<uint32_t> attention{0};
    std::atomic<bool> anyBreakpoint{false};
    // This flow's bits and its parent's.
    uint32_t Attention() const {
        uint32_t a = attention.load(std::memory_order_relaxed);
        if (parent) a |= parent->attention.load(std::memory_order_relaxed);
        return a;
    }
    // Clears the bits whose request is no longer pending (a request set meanwhile keeps its bit).
    void RefreshAttention();

    // ---- fields ----
    int pruneFunctions = 1;
    std::vector<std::string> includes;
    std::vector<TagVar*> debugVars;
    std::vector<TagVar*> debugConsts;
    int debugNamedConsts = 0;
    std::string defText;
    std::atomic<bool> breakMode{false};
    std::atomic<bool> stepGiven{false};
    std::vector<std::unique_ptr<TagTelBasic>> subList;
    std::map<std::string, int> callers;
    TagOper* curOp = nullptr;
    int depth = 0;
    int errorCount = 0;
    int warningCount = 0;
    std::atomic<bool> quitFlag{false};
    std::vector<int> ifStack, switchStack, whileStack, braceStack, funcStack, commentStack;
    std::vector<TagExpre*> pendingArgs;
    TagVarRef pendingTarget;
    std::vector<TagOper*> ops;
    std::atomic<bool> reloadRequest{false};
    void* lineEntry = nullptr;
    std::atomic<int> runMarker{-1};
    std::string funcName = "_main_";
    std::vector<std::unique_ptr<TagVar>> vars;
    int initRet = 0;
    std::atomic<bool> stopFlag{false};
    std::atomic<bool> loopEnd{false};
    std::atomic<bool> ended{true};
    std::atomic<bool> running{false};   // a script function that is being run
    int closeIndex = -1;
    int sysQuitIndex = -1;
    std::atomic<int> curIndex{-1};
    int lineNo = 0;
    std::string fileName;
    int starToPoint = 1;
    int tempCounter = 0;
    int lastDialResult = 0;
    TagHbCall* pHbCall = nullptr;
    TagTelBasic* owner = nullptr;
    TagTelBasic* caller = nullptr;
    TagTelBasic* shownFunc = nullptr;
    void* dbgGrid = nullptr;
    void* dbgPage = nullptr;
    void* dbgControl = nullptr;
    int baseIndex = 0;          // the debugger's first tree node of a function flow
    std::string dbErrText;      // last database error of the line (services)
    int paramCount = 0;
    std::vector<std::string> paramNames;
    TagVar params[kMaxParams];
    int dispKeys = 1;
    bool isChild = false;
    TagTelBasic* parent = nullptr;
    std::string sndExt = ".WAV";
    TStdOut stdOut;
    int hbsEnv = 0;
    // Voice and key settings of the line (a "RunHbs(" child's run keeps them as they were).
    std::string sndDirs[3];
    int lanIndex = 0;
    int breakOnKey = 1;
    char endKey = '#';
    std::string timeoutVoc = "timeout.wav";
    // The flow's script timers; null in a script function.
    std::unique_ptr<TagSysTimers> timers;
    std::unique_ptr<FlowServices> services;
    TagMemVocs memVocs;
    // Test tool: a flow that runs off its last command ends instead of starting again.
    std::atomic<bool> runOnce{false};

private:
    void CreateSystemVars();
    void CheckBlocks(int lastLine);
    void PruneFunctions();
    void FillDebugLists();
    bool QuitPending() const;
    void StoreResult(TagVar* rv, TagOper* op, int r);
    void ReleaseMapVars();
    int CompileStatement(const std::string& stmt, const std::string& source, int lineNo);
    int CompileKeyword(const RecKeyword* kw, const std::string& stmt, const std::string& source,
                       int consumed, int lineNo);
    int CompileCall(const std::string& stmt, const std::string& source, int lineNo);
    int CompileFunctionDef(const std::string& stmt, int lineNo);
    int CompileInclude(const std::string& stmt, int consumed, int lineNo);
    int CompileAssignLine(const std::string& stmt, const std::string& source, int lineNo, bool isConst,
                          int constConsumed, int form, size_t offset, const std::string& targetName,
                          const std::string& indexText);
    int CompileControl(const RecKeyword* kw, const std::vector<std::string>& parts, const std::string& stmt,
                       const std::string& source, int lineNo);
    int CompileCondition(int lineNo, const std::string& text, const std::string& stmt, TagExpre** out);
    int CompileForStep(int lineNo, const std::string& text, const std::string& stmt, TagCalculate** out);
    void AppendMarker(TagOper* op, const std::string& source, int lineNo, char kind);
    int LinkBlocks(int lineNo, const std::string& stmt);
    TagIf* IfAt(int pos) const;
    int CompileOpenBrace(const std::string& stmt, const std::string& source, int consumed, int lineNo);
    int CompileCloseBrace(const std::string& stmt, const std::string& source, int consumed, int lineNo);
    TagVar* NewConst(int type, const std::string& text);
    int* TempCounter() { return owner ? &owner->tempCounter : &tempCounter; }
    void Fail(int lineNo, const char* utf8, const std::string& extra);
};

const std::string& FlowFuncName(const TagTelBasic* flow);
