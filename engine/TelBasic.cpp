/*
 * Compiles a script file into a flow and takes the flow down again. The main constructor sets up
 * the line's parts and system variables, then CompileFile feeds joined source lines to the line
 * compiler, for this flow or for the function whose definition is open. Afterwards come the block
 * check, the pruning of uncalled functions and EndCompile, in that order, because the first two
 * read the compile state that EndCompile drops. Error counts in prog decide initRet, while the
 * messages go to the line's report file. Functions share their main flow's lock, arena and counter
 * of temporaries, so much of the code climbs to the owner first.
 */
#include "TelBasic.h"

#include "EngineText.h"
#include "FileName.h"
#include "Keyword.h"
#include "MemHbs.h"
#include "ProgramLog.h"
#include "SocketLayer.h"

#include <cstdio>
#include <unistd.h>
#include <algorithm>

#include "Clock.h"
#include "RunContext.h"

const std::string& FlowFuncName(const TagTelBasic* flow) { return flow->funcName; }

// Takes "\n", "\r\n" or a lone "\r" as a line end and leaves it out of dst. An empty line gives
// true with an empty dst; false means that pos is at the end of the text.
bool ReadSourceLine(const std::string& text, size_t& pos, std::string& dst, size_t max) {
    dst.clear();
    if (pos >= text.size()) return false;
    while (pos < text.size()) {
        char c = text[pos];
        if (c == '\r') {
            ++pos;
            if (pos < text.size() && text[pos] == '\n') ++pos;
            return true;
        }
        if (c == '\n') { ++pos; return true; }
        // Tested after the line ends, so a line of exactly max bytes still takes its line end
        // along and no empty line follows. With max 1024, a line of 1030 bytes comes as 1024 and
        // then 6.
        if (dst.size() >= max) return true;   // the rest comes with the next call
        dst.push_back(c);
        ++pos;
    }
    return true;
}

// Splits at the last separator of either kind, which stays with dir, so dir + name is the path
// again: "a\b/c.hbs" gives "a\b/" and "c.hbs". Without a separator dir is empty.
void SplitPath(const std::string& path, std::string& dir, std::string& name) {
    size_t p = path.find_last_of("\\/");
    if (p == std::string::npos) { dir.clear(); name = path; return; }
    dir = path.substr(0, p + 1);
    name = path.substr(p + 1);
}

bool TagTelBasic::StartFlow(const std::string& file, int line, TagHbCall* call, bool lineMain) {
    if (lineMain) {
        mainPart->lineRes = std::make_unique<LineResources>();
        mainPart->lineSet = std::make_unique<FlowLineSettings>();
    }
    timers = MakeSysTimers();
    if (line > 0 && lineMain) Host().WaitCpuBelow(20, 45);
    lineNo = line;
    fileName = file;
    mainPart->services = MakeFlowServices(*this);
    TcpStartup();
    // The report's name needs lineNo, set above. Messages are appended to that file, so an old
    // report left here would stand in front of the new one.
    std::remove(ReportFileName().c_str());
    pHbCall = call;
    if (!call || call->Status() < 0) {
        initRet = -2;
        return false;
    }
    return true;
}

TagTelBasic::TagTelBasic(const std::string& file, int line, TagHbCall* call, TagTelBasic* par)
    : mainPart(std::make_unique<FlowMainPart>()), parent(par) {
    mainPart->arena = std::make_unique<OpArena>();
    OpArenaScope commands(Arena());
    isChild = par != nullptr;
    if (!StartFlow(file, line, call, !par)) return;
    run.vars.PlaceIn(Arena());
    CreateSystemVars();
    // Inheriting comes after the system variables exist, so that they keep their places in the
    // table and values of the same name are assigned to them.
    if (par && par->Line().hbsEnv) {
        for (TagVar* v : par->run.vars) InheritVar(*v);
    }
    run.curIndex = -1;
    cs = std::make_unique<FlowCompileState>();
    if (prog.ErrorCount() != 0 || prog.WarningCount() != 0) {
        ProgramFacts& counts = prog.EditFacts();
        counts.errorCount = 0;
        counts.warningCount = 0;
    }
    int64_t t0 = plat::NowMs();
    int lines = CompileFile(0, file);
    int64_t elapsed = plat::NowMs() - t0;
    CheckBlocks(lines < 0 ? 0 : lines);
    // Must run before EndCompile: once the functions' compile state is gone CallerCount gives 0
    // for each of them, and all would be removed.
    if (mainPart->pruneFunctions == 1) PruneFunctions();
    ResolveMarkerRuns();
    // Copied out because EndCompile frees the state that holds it, and the error box below still
    // shows it.
    const std::string firstError = cs->firstError;
    mainPart->firstError = firstError;
    EndCompile();
    initRet = 0;
    if (prog.ErrorCount() > 0) {
        char summary[256];
        std::snprintf(summary, sizeof summary, GbkText("总错误数: %d; 总警告数: %d; 编译时间: %.3f秒").c_str(),
                      prog.ErrorCount(), prog.WarningCount(), (double)elapsed / 1000.0);
        ReportCompileMessage(9999, summary, GbkText("编译结束"), false);
        if (!isChild) {
            char end[128];
            std::snprintf(end, sizeof end, GbkText("编译结束, 请参看错误日志errmsg%d.txt").c_str(), lineNo);
            // The first error names the file and line; the report holds them all.
            Host().ShowErrorBox(GbkText("出错了"), firstError + "\n" + summary + ",\r" + end);
            Host().OpenReport(ReportFileName());
        }
        initRet = -2;
    }
    TrimTables();
}

TagTelBasic::TagTelBasic(const std::string& file, const std::string& name, TagTelBasic* own) : owner(own) {
    fileName = file;
    funcName = name;
    // A flow without an owner needs its own main part: ListLock and Line() end at such a flow and
    // use its main part without a test.
    if (!own) {
        mainPart = std::make_unique<FlowMainPart>();
        mainPart->lineSet = std::make_unique<FlowLineSettings>();
    }
    cs = std::make_unique<FlowCompileState>();
    lineNo = own ? own->lineNo : 0;
    pHbCall = own ? own->pHbCall : nullptr;
    prog.closeIndex = -1;
    prog.sysQuitIndex = -1;
    run.curIndex = -1;
    initRet = 0;
    // A function defined by the file's compile keeps its variables in the commands' arena.
    if (own) run.vars.PlaceIn(own->run.vars.Placing());
    // These two come first, in this order: RetVal() finds _retVal by its index, 1.
    AddVar("_tempVal");
    AddVar("_retVal")->SetInt(-1);
}

TagTelBasic::~TagTelBasic() {
    OpArenaScope commands(MainFlow()->Arena());
    // Registrar callbacks stop reaching this line before its functions go.
    if (LineResources* res = OwnResources()) res->sip.reset();
    run.stopFlag = true;
    // Only a line's main flow stops the call; functions and child flows hold the same kind of
    // pointer but end while the line goes on.
    if (!owner && !isChild && pHbCall) pHbCall->SetStop(true);
    // Commands of a shared program belong to that program and other lines may still run them, so
    // here only the list of them is emptied.
    if (!BorrowsCommands()) {
        for (TagOper* op : prog.ops) {
            if (!op) continue;
            op->DeleteArgs();
            delete op;
        }
    }
    prog.ops.clear();
    cs.reset();
    // Done while mainPart is still whole: each function's destructor goes through its owner to the
    // arena and to BorrowsCommands, and both read this main part.
    if (mainPart) mainPart->functions.clear();
    // Timers hold calls made by the compile.
    timers.reset();
    // Map references held by variables go back to the registry with them.
    for (TagVar* v : run.vars) if (v->type == kVarMap) v->ResetToZero();
    for (auto& p : run.params) if (p.type == kVarMap) p.ResetToZero();
    run.vars.Clear();
    if (FlowLineSettings* set = OwnLineSettings()) {
        // A flow made without owner or call also has line settings, but no voice files to remove;
        // the pHbCall test leaves it out.
        if (!owner && !isChild && pHbCall) RemoveLineVoiceFiles(*set);
        set->stdOut.Close();
        mainPart->lineSet.reset();   // first of the parts, as it always went
    }
}

// The line's play file "t<line>" and speech file "tts<line>" (with the flow's extension) in each
// of its three voice folders.
void TagTelBasic::RemoveLineVoiceFiles(const FlowLineSettings& set) const {
    for (const std::string& dir : set.sndDirs) {
        for (const char* stem : {"t", "tts"}) {
            const std::string name = dir + stem + std::to_string(lineNo) + set.sndExt;
            std::remove(plat::ResolvePath(name).c_str());
        }
    }
}

const VarFrame* FrameOf(const TagTelBasic* flow) { return flow ? &flow->run.slots.Frame() : nullptr; }

FlowMainPart::FlowMainPart() = default;
FlowMainPart::~FlowMainPart() = default;

const TagTelBasic::FuncList& TagTelBasic::Functions() const {
    // One empty list serves every flow without a main part, so asking for the functions never has
    // to make one.
    static const FuncList none;
    return mainPart ? mainPart->functions : none;
}

// Climbs to the outermost owner, so a main flow and its functions lock the same mutex. A child
// flow has no owner and therefore has a lock of its own, apart from its parent's.
std::mutex& TagTelBasic::ListLock() const {
    const TagTelBasic* f = this;
    while (f->owner) f = f->owner;
    return f->mainPart->listLock;
}

FlowCompileState::~FlowCompileState() {
    // Steps of expressions that no command took over, as after a failed statement, are still owned
    // here.
    for (StepList* e : pendingArgs) StepList::Free(e);
}

// Ends the compile of this flow and, through the list, of its functions, which are trimmed here
// too; the main flow trims itself at the end of its constructor. Variables added later are no
// longer placed in the arena.
void TagTelBasic::EndCompile() {
    cs.reset();
    run.vars.PlaceIn(nullptr);
    prog.ops.Share(MainFlow()->Arena());
    if (!mainPart) return;
    mainPart->includes.shrink_to_fit();
    mainPart->functions.shrink_to_fit();
    for (auto& f : mainPart->functions) {
        if (!f) continue;
        f->EndCompile();
        f->TrimTables();
    }
}

void TagTelBasic::NoteLineBound(const char* why) {
    std::string& bound = MainFlow()->MainPart().lineBound;
    if (bound.empty()) bound = why;
}

std::string TagTelBasic::ReportFileName() const { return "errmsg" + std::to_string(lineNo) + ".txt"; }

void TagTelBasic::CreateSystemVars() {
    auto add = [&](const char* name, const char* note, int v, bool ro) {
        auto var = std::make_unique<TagVar>();
        var->InitInt(name, note, v, ro);
        AddVar(std::move(var));
    };
    auto addStr = [&](const char* name, const std::string& v) {
        auto var = std::make_unique<TagVar>();
        var->InitStr(name, "", v, true);
        AddVar(std::move(var));
    };
    std::string dir, base;
    SplitPath(fileName, dir, base);
    // The order of the first two is fixed: _retVal must be at kRetValIndex, 1, as in a script
    // function.
    add("_tempVal", "", 0, false);
    add("_retVal", "", -1, false);
    add("_lineNo", "", lineNo, true);
    add("_lineType", "", pHbCall ? pHbCall->LineType() : 0, true);
    add("_linesCount", "", Host().LinesCount(), true);
    addStr("_hbsFile", base);
    addStr("_hbsDir", dir);
    add("true", "", 1, true);
    add("false", "", 0, true);
    auto null = std::make_unique<TagVar>(true);
    null->name = "NULL";
    AddVar(std::move(null));
}

void TagTelBasic::InheritVar(const TagVar& v) {
    // A function variable points to a flow that the parent's side owns, so it is not carried over.
    if (v.type == kVarFunc) return;
    int i = FindOwnVar(v.name);
    if (i >= 0) { run.vars[i]->Assign(v); return; }
    auto copy = std::make_unique<TagVar>();
    copy->name = v.name;
    copy->Assign(v);
    // Set after the value, so that Assign does not work on a copy already marked read-only.
    copy->readOnly = v.readOnly;
    AddVar(std::move(copy));
}

// Returns the number of lines read, -1 for a file already included (a warning) or -2 for one that
// cannot be opened (an error). Names are compared as plain text, so two spellings of one path
// count as two files.
int TagTelBasic::CompileFile(int line, const std::string& file) {
    TagTelBasic* main = MainFlow();
    std::vector<std::string>& includes = MainPart().includes;
    if (std::find(includes.begin(), includes.end(), file) != includes.end()) {
        prog.CountWarning();
        return -1;
    }
    // Noted before the text is compiled, so a file that includes itself, directly or through
    // another, meets its own name and stops there.
    includes.push_back(file);
    if (fileName.empty()) fileName = file;
    std::shared_ptr<const std::string> text = MemHbs().Get(file, isChild);
    if (!text) {
        char box[2048];
        std::snprintf(box, sizeof box, "%4d: %s,\r%s", line, file.c_str(), GbkText("打不开文件错误").c_str());
        // A missing main file is the first error, which the summary's box names: one box says it.
        if (!isChild && line > 0) Host().ShowErrorBox(GbkText("出错了"), box);
        ReportCompileMessage(line, GbkText("打不开文件错误"), file, false);
        prog.CountError();
        return -2;
    }
    MainPart().sources.push_back(text);
    if (lineNo > 0 && !isChild) Host().WaitCpuBelow(100, 45);
    fileName = file;
    size_t pos = 0;
    int physical = 0;
    std::string buf, more;
    while (pos < text->size() && ReadSourceLine(*text, pos, buf, kMaxLineBytes)) {
        ++physical;
        // Joins lines ending in a backslash, with blanks allowed after it: "a = 1 + \" and "2"
        // become "a = 1 + 2". A backslash alone on a line joins nothing. The statement is compiled
        // under the number of its last line.
        for (;;) {
            size_t e = buf.find_last_not_of(" \t");
            if (e == std::string::npos || buf[e] != '\\' || buf.size() <= 1) break;
            buf.resize(e);
            if (pos >= text->size()) break;
            ReadSourceLine(*text, pos, more, kMaxLineBytes);
            ++physical;
            // The joined line keeps to kMaxLineBytes: with 1000 bytes in buf, 24 more are taken
            // and the rest of that line is dropped.
            size_t room = kMaxLineBytes > buf.size() ? kMaxLineBytes - buf.size() : 0;
            buf.append(more, 0, std::min(room, more.size()));
        }
        // Chosen anew for each line, since the line before may have opened or closed a function.
        // An open definition is the last one in the main flow's list.
        TagTelBasic* into = (!main->cs->funcStack.empty() && !main->Functions().empty()) ? main->Functions().back().get() : this;
        if (into != this) into->fileName = fileName;
        // The error is counted in this flow even when a function compiled the line, because the
        // constructor looks at its own count.
        if (into->CompileLine(buf, physical) < 0) prog.CountError();
    }
    return physical;
}

// A warning is only counted and its text is not written. An error is written but not counted, so
// callers call CountError themselves.
void TagTelBasic::ReportCompileMessage(int line, const std::string& text, const std::string& extra, bool isWarning) {
    if (isWarning) {
        MainFlow()->prog.CountWarning();
        return;
    }
    std::string e;
    if (line == 9999) {
        e = "\n" + fileName + ": " + text + ", " + extra + "\n";
    } else if (!extra.empty()) {
        e = "[Error]" + fileName + "(" + std::to_string(line) + "): " + text + ", " + extra + "\n";
    } else {
        e = "[Error]" + fileName + "(" + std::to_string(line) + "): " + text + "\n\n";
    }
    FlowCompileState* main = MainFlow()->cs.get();
    // Noted before the file is opened, so the first error is known even if the report cannot be
    // written. The state is null once the compile has ended.
    if (line != 9999 && main && main->firstError.empty()) main->firstError = e.substr(0, e.find('\n'));
    FILE* f = std::fopen(ReportFileName().c_str(), "ab");
    if (!f) return;
    std::fwrite(e.data(), 1, e.size(), f);
    std::fclose(f);
}

void TagTelBasic::CheckBlocks(int lastLine) {
    auto opText = [&](int idx) { return (idx >= 0 && idx < (int)prog.ops.size() && prog.ops[idx]) ? prog.ops[idx]->SourceLine() : std::string(); };
    auto opLine = [&](int idx) { return (idx >= 0 && idx < (int)prog.ops.size() && prog.ops[idx]) ? prog.ops[idx]->Line() : 0; };
    char msg[256];
    std::vector<int>& ifStack = cs->ifStack;
    // An if stays on the stack after its closing brace, since an else may follow; at the end of
    // the script none can. With the if at 4, its brace at 5 and the last "}" linked to 5, command
    // 4 is looked at and the if is popped.
    if (!ifStack.empty() && !prog.ops.empty() && prog.ops.back()->Kind() == '}' &&
        prog.ops.back()->LinkIndex() > 0) {
        TagOper* before = prog.ops[prog.ops.back()->LinkIndex() - 1];
        if (before->Kind() == 'i' || before->Kind() == 'E') ifStack.pop_back();
    }
    // Names only the innermost open block of a kind, so three unclosed whiles give one message and
    // one error.
    auto report = [&](std::vector<int>& st, const char* fmt) {
        if (st.empty()) return;
        std::snprintf(msg, sizeof msg, GbkText(fmt).c_str(), opLine(st.back()));
        ReportCompileMessage(lastLine, msg, opText(st.back()), false);
        prog.CountError();
    };
    report(ifStack, "if语句没有结束 (行数:%d)");
    report(cs->whileStack, "while语句没有结束 (行数:%d)");
    report(cs->switchStack, "switch语句没有结束 (行数:%d)");
    if (!cs->braceStack.empty()) {
        std::snprintf(msg, sizeof msg, GbkText("{语句没有相应的} (行数:%d)").c_str(), opLine(cs->braceStack.back()));
        ReportCompileMessage(lastLine, msg, "", false);
        prog.CountError();
    }
    if (!cs->commentStack.empty()) {
        // This stack and funcStack hold line numbers, whereas the block stacks above hold command
        // indexes that opLine has to look up.
        ReportCompileMessage(cs->commentStack.back(), GbkText("注释没有结束"), "", false);
        prog.CountError();
    }
    if (!cs->funcStack.empty()) {
        std::snprintf(msg, sizeof msg, GbkText("函数定义没有结束 (行数:%d)").c_str(), cs->funcStack.back());
        ReportCompileMessage(lastLine, msg, Functions().empty() ? std::string() : Functions().back()->prog.DefText().str(), false);
        prog.CountError();
    }
}

// Keeps one entry per calling function with its number of calls. A function's calls to itself are
// not noted, so recursion alone does not save it from pruning.
int TagTelBasic::NoteCaller(TagTelBasic* callee, const std::string& callerName) {
    // Once the callee's compile has ended nobody asks for its callers.
    if (!callee || !callee->cs || callee->funcName == callerName) return 0;
    auto& callers = callee->cs->callers;
    for (auto& c : callers)
        if (c.first == callerName) return ++c.second;
    callers.emplace_back(VarName(callerName), 1);
    return 1;
}

bool TagTelBasic::ForgetCaller(TagTelBasic* function, const std::string& name) {
    if (!function || !function->cs) return false;
    auto& callers = function->cs->callers;
    auto it = std::find_if(callers.begin(), callers.end(), [&](const auto& c) { return c.first == name; });
    if (it == callers.end()) return false;
    // The whole entry goes, whatever its count: the caller itself is going, and all its calls with
    // it.
    callers.erase(it);
    return true;
}

void TagTelBasic::ForgetCallerEverywhere(const std::string& name) {
    for (auto& f : Functions()) if (f) ForgetCaller(f.get(), name);
}

int TagTelBasic::CallerCount(TagTelBasic* function) {
    return function && function->cs ? (int)function->cs->callers.size() : 0;
}

// Repeats until a pass removes nothing, because a removed function may have been the last caller
// of another. If B is listed before A, only A calls B and nobody calls A, the first pass removes
// A, the second B, and the third ends the loop. Two functions that call each other both stay.
void TagTelBasic::PruneFunctions() {
    bool removed = true;
    while (removed) {
        removed = false;
        for (auto& f : MainPart().functions) {
            if (!f || CallerCount(f.get()) > 0) continue;
            std::string name = f->funcName;
            TagTelBasic* dead = f.get();
            // Variables that name the function no longer hold it.
            for (TagVar* v : run.vars) if (v->type == kVarFunc && v->func == dead) v->func = nullptr;
            // Only emptied here: erasing would shift the list under this loop. The empty places
            // are taken out after the last pass.
            f.reset();
            ForgetCallerEverywhere(name);
            prog.CountWarning();
            removed = true;
        }
    }
    FuncList& list = MainPart().functions;
    list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
}

void TagTelBasic::TrimTables() {
    run.vars.ShrinkToFit(MainFlow()->Arena());
    prog.consts.Share();
    run.slots.Seal();
}

// Goes one step to the owner, then one to the parent: a function of a child flow leads to the
// child and on to its parent. That parent is returned as it is, so a child must be given a line's
// main flow, or Line() finds no settings.
TagTelBasic* TagTelBasic::LineFlow(TagTelBasic* flow) {
    if (!flow) return nullptr;
    TagTelBasic* f = flow->owner ? flow->owner : flow;
    if (f->isChild && f->parent) return f->parent;
    return f;
}

void TagTelBasic::ShowRunError(int line, const std::string& text, const std::string& extra) {
    if (isChild) return;
    char box[2048];
    if (line == 9999) std::snprintf(box, sizeof box, "%s,\r%s", text.c_str(), extra.c_str());
    else std::snprintf(box, sizeof box, "%4d: %s,\r%s", line, text.c_str(), extra.c_str());
    Host().ShowErrorBox(GbkText("出错了"), box);
}

RunTimeCompile::RunTimeCompile(TagTelBasic* flow)
    : flow_(flow),
      counter_(flow->TempCounter()),
      savedCounter_(*counter_),
      savedConsts_(flow->prog.consts.size()),
      savedSlots_(flow->run.slots.size()) {}

// Cuts the lists back to their saved lengths, so nested run-time compiles must end innermost
// first. The lock is held because the debugger may be reading the lists from another thread.
RunTimeCompile::~RunTimeCompile() {
    *counter_ = savedCounter_;
    std::lock_guard<std::mutex> g(flow_->ListLock());
    flow_->prog.consts.Truncate(savedConsts_);
    flow_->run.slots.Truncate(savedSlots_);
}
