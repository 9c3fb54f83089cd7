#include "TelBasic.h"

#include "EngineText.h"
#include "FileName.h"
#include "Keyword.h"
#include "MemHbs.h"
#include "ProgramLog.h"

#include <cstdio>
#include <unistd.h>
#include <algorithm>

#include "Clock.h"

const std::string& FlowFuncName(const TagTelBasic* flow) { return flow->funcName; }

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
        if (dst.size() >= max) return true;   // the rest comes with the next call
        dst.push_back(c);
        ++pos;
    }
    return true;
}

void SplitPath(const std::string& path, std::string& dir, std::string& name) {
    size_t p = path.find_last_of("\\/");
    if (p == std::string::npos) { dir.clear(); name = path; return; }
    dir = path.substr(0, p + 1);
    name = path.substr(p + 1);
}

TagTelBasic::TagTelBasic(const std::string& file, int line, TagHbCall* call, TagTelBasic* par)
    : parent(par) {
    isChild = par != nullptr;
    if (line > 0 && !par) Host().WaitCpuBelow(20, 45);
    lineNo = line;
    fileName = file;
    services = MakeFlowServices(*this);
    std::remove(ReportFileName().c_str());
    pHbCall = call;
    if (!call || call->Status() < 0) {
        initRet = -2;
        return;
    }
    CreateSystemVars();
    if (par && par->hbsEnv) {
        for (auto& v : par->vars) InheritVar(*v);
    }
    curIndex = -1;
    depth = 0;
    errorCount = 0;
    warningCount = 0;
    int64_t t0 = plat::NowMs();
    int lines = CompileFile(0, file);
    int64_t elapsed = plat::NowMs() - t0;
    CheckBlocks(lines < 0 ? 0 : lines);
    if (pruneFunctions == 1) PruneFunctions();
    initRet = 0;
    if (errorCount > 0) {
        char summary[256];
        std::snprintf(summary, sizeof summary, GbkText("总错误数: %d; 总警告数: %d; 编译时间: %.3f秒").c_str(),
                      errorCount, warningCount, (double)elapsed / 1000.0);
        ReportCompileMessage(9999, summary, GbkText("编译结束"), false);
        if (!isChild) {
            char end[128];
            std::snprintf(end, sizeof end, GbkText("编译结束, 请参看错误日志errmsg%d.txt").c_str(), lineNo);
            Host().ShowErrorBox(GbkText("出错了"), std::string(summary) + ",\r" + end);
            Host().OpenReport(ReportFileName());
        }
        initRet = -2;
    }
    FillDebugLists();
}

TagTelBasic::TagTelBasic(const std::string& file, const std::string& name, TagTelBasic* own) : owner(own) {
    fileName = file;
    funcName = name;
    lineNo = own ? own->lineNo : 0;
    pHbCall = own ? own->pHbCall : nullptr;
    closeIndex = -1;
    sysQuitIndex = -1;
    curIndex = -1;
    initRet = 0;
    vars.push_back(std::make_unique<TagVar>());
    vars.back()->InitInt("_tempVal", nullptr, 0, false);
    vars.push_back(std::make_unique<TagVar>());
    vars.back()->InitInt("_retVal", nullptr, -1, false);
}

TagTelBasic::~TagTelBasic() {
    stopFlag = true;
    if (!owner && !isChild && pHbCall) pHbCall->SetStop(true);
    for (TagOper* op : ops) {
        if (!op) continue;
        op->DeleteArgs();
        delete op;
    }
    ops.clear();
    for (TagExpre* e : pendingArgs) delete e;
    pendingArgs.clear();
    subList.clear();
    // Map references held by variables go back to the registry with them.
    for (auto& v : vars) if (v->type == kVarMap) v->ResetToZero();
    for (auto& p : params) if (p.type == kVarMap) p.ResetToZero();
    vars.clear();
    stdOut.Close();
}

std::string TagTelBasic::ReportFileName() const { return "errmsg" + std::to_string(lineNo) + ".txt"; }

void TagTelBasic::CreateSystemVars() {
    auto add = [&](const char* name, const char* note, int v, bool ro) {
        vars.push_back(std::make_unique<TagVar>());
        vars.back()->InitInt(name, note, v, ro);
    };
    std::string dir, base;
    SplitPath(fileName, dir, base);
    add("_tempVal", "", 0, false);
    add("_retVal", "", -1, false);
    add("_lineNo", "", lineNo, true);
    add("_lineType", "", pHbCall ? pHbCall->LineType() : 0, true);
    add("_linesCount", "", Host().LinesCount(), true);
    vars.push_back(std::make_unique<TagVar>());
    vars.back()->InitStr("_hbsFile", "", base, true);
    vars.push_back(std::make_unique<TagVar>());
    vars.back()->InitStr("_hbsDir", "", dir, true);
    add("true", "", 1, true);
    add("false", "", 0, true);
    vars.push_back(std::make_unique<TagVar>(true));
    vars.back()->name = "NULL";
}

void TagTelBasic::InheritVar(const TagVar& v) {
    if (v.type == kVarFunc) return;
    int i = FindOwnVar(v.name);
    if (i >= 0) { vars[i]->Assign(v); return; }
    auto copy = std::make_unique<TagVar>();
    copy->name = v.name;
    copy->Assign(v);
    copy->readOnly = v.readOnly;
    vars.push_back(std::move(copy));
}

int TagTelBasic::CompileFile(int line, const std::string& file) {
    TagTelBasic* main = MainFlow();
    if (std::find(includes.begin(), includes.end(), file) != includes.end()) {
        warningCount++;
        return -1;
    }
    includes.push_back(file);
    if (fileName.empty()) fileName = file;
    std::shared_ptr<const std::string> text = MemHbs().Get(file, isChild);
    if (!text) {
        char box[2048];
        std::snprintf(box, sizeof box, "%4d: %s,\r%s", line, file.c_str(), GbkText("打不开文件错误").c_str());
        if (!isChild) Host().ShowErrorBox(GbkText("出错了"), box);
        ReportCompileMessage(line, GbkText("打不开文件错误"), file, false);
        errorCount++;
        return -2;
    }
    if (lineNo > 0 && !isChild) Host().WaitCpuBelow(100, 45);
    fileName = file;
    size_t pos = 0;
    int physical = 0;
    std::string buf, more;
    while (pos < text->size() && ReadSourceLine(*text, pos, buf, kMaxLineBytes)) {
        ++physical;
        for (;;) {
            size_t e = buf.find_last_not_of(" \t");
            if (e == std::string::npos || buf[e] != '\\' || buf.size() <= 1) break;
            buf.resize(e);
            if (pos >= text->size()) break;
            ReadSourceLine(*text, pos, more, kMaxLineBytes);
            ++physical;
            size_t room = kMaxLineBytes > buf.size() ? kMaxLineBytes - buf.size() : 0;
            buf.append(more, 0, std::min(room, more.size()));
        }
        TagTelBasic* into = (!main->funcStack.empty() && !main->subList.empty()) ? main->subList.back().get() : this;
        if (into != this) into->fileName = fileName;
        if (into->CompileLine(buf, physical) < 0) errorCount++;
    }
    return physical;
}

void TagTelBasic::ReportCompileMessage(int line, const std::string& text, const std::string& extra, bool isWarning) {
    if (isWarning) {
        MainFlow()->warningCount++;
        return;
    }
    FILE* f = std::fopen(ReportFileName().c_str(), "ab");
    if (!f) return;
    std::string e;
    if (line == 9999) {
        e = "\n" + fileName + ": " + text + ", " + extra + "\n";
    } else if (!extra.empty()) {
        e = "[Error]" + fileName + "(" + std::to_string(line) + "): " + text + ", " + extra + "\n";
    } else {
        e = "[Error]" + fileName + "(" + std::to_string(line) + "): " + text + "\n\n";
    }
    std::fwrite(e.data(), 1, e.size(), f);
    std::fclose(f);
}

void TagTelBasic::CheckBlocks(int lastLine) {
    auto opText = [&](int idx) { return (idx >= 0 && idx < (int)ops.size() && ops[idx]) ? ops[idx]->sourceText : std::string(); };
    auto opLine = [&](int idx) { return (idx >= 0 && idx < (int)ops.size() && ops[idx]) ? ops[idx]->lineNo : 0; };
    char msg[256];
    if (!ifStack.empty() && !ops.empty() && ops.back()->kind == '}' && ops.back()->link &&
        ops.back()->link->index > 0) {
        TagOper* before = ops[ops.back()->link->index - 1];
        if (before->kind == 'i' || before->kind == 'E') ifStack.pop_back();
    }
    auto report = [&](std::vector<int>& st, const char* fmt) {
        if (st.empty()) return;
        std::snprintf(msg, sizeof msg, GbkText(fmt).c_str(), opLine(st.back()));
        ReportCompileMessage(lastLine, msg, opText(st.back()), false);
        errorCount++;
    };
    report(ifStack, "if语句没有结束 (行数:%d)");
    report(whileStack, "while语句没有结束 (行数:%d)");
    report(switchStack, "switch语句没有结束 (行数:%d)");
    if (!braceStack.empty()) {
        std::snprintf(msg, sizeof msg, GbkText("{语句没有相应的} (行数:%d)").c_str(), opLine(braceStack.back()));
        ReportCompileMessage(lastLine, msg, "", false);
        errorCount++;
    }
    if (!commentStack.empty()) {
        ReportCompileMessage(commentStack.back(), GbkText("注释没有结束"), "", false);
        errorCount++;
    }
    if (!funcStack.empty()) {
        std::snprintf(msg, sizeof msg, GbkText("函数定义没有结束 (行数:%d)").c_str(), funcStack.back());
        ReportCompileMessage(lastLine, msg, subList.empty() ? std::string() : subList.back()->defText, false);
        errorCount++;
    }
}

int TagTelBasic::NoteCaller(TagTelBasic* callee, const std::string& callerName) {
    if (!callee || callee->funcName == callerName) return 0;
    return ++callee->callers[callerName];
}

bool TagTelBasic::ForgetCaller(TagTelBasic* function, const std::string& name) {
    return function && function->callers.erase(name) > 0;
}

void TagTelBasic::ForgetCallerEverywhere(const std::string& name) {
    for (auto& f : subList) if (f) ForgetCaller(f.get(), name);
}

int TagTelBasic::CallerCount(TagTelBasic* function) { return function ? (int)function->callers.size() : 0; }

void TagTelBasic::PruneFunctions() {
    bool removed = true;
    while (removed) {
        removed = false;
        for (auto& f : subList) {
            if (!f || !f->callers.empty()) continue;
            std::string name = f->funcName;
            TagTelBasic* dead = f.get();
            // Variables that name the function no longer hold it.
            for (auto& v : vars) if (v->type == kVarFunc && v->func == dead) v->func = nullptr;
            f.reset();
            ForgetCallerEverywhere(name);
            warningCount++;
            removed = true;
        }
    }
    subList.erase(std::remove(subList.begin(), subList.end(), nullptr), subList.end());
}

void TagTelBasic::FillDebugLists() {
    debugVars.clear();
    debugConsts.clear();
    debugNamedConsts = 0;
    for (auto& v : vars) {
        if (v->readOnly) {
            debugConsts.push_back(v.get());
            if (!v->name.empty()) debugNamedConsts++;
        } else {
            debugVars.push_back(v.get());
        }
    }
}

TagTelBasic* TagTelBasic::LineFlow(TagTelBasic* flow) {
    if (!flow) return nullptr;
    TagTelBasic* f = flow->owner ? flow->owner : flow;
    if (f->isChild && f->parent) return f->parent;
    return f;
}

int TagTelBasic::SetRetVal(const TagVar& v) {
    TagVar* r = RetVal();
    if (!r) return 0;
    r->Assign(v);
    return r->intVal;
}

void TagTelBasic::ShowRunError(int line, const std::string& text, const std::string& extra) {
    if (isChild) return;
    char box[2048];
    if (line == 9999) std::snprintf(box, sizeof box, "%s,\r%s", text.c_str(), extra.c_str());
    else std::snprintf(box, sizeof box, "%4d: %s,\r%s", line, text.c_str(), extra.c_str());
    Host().ShowErrorBox(GbkText("出错了"), box);
}
