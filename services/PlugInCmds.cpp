/*
 * Runs the plug-in commands of a script line against that line's PlugInTable, reached through
 * FilesOf. At compile time TagDllFunction declares a name with its argument count, and
 * ServiceParts finds such a name and makes a TagDllCall for it. At run time DllLoad fills a slot,
 * DllFunction binds the name in it, and the call looks the bound function up, turns its variables
 * into records, passes them through CallPlugIn and takes them back.
 */
#include "PlugInCmds.h"

#include "LineFiles.h"
#include "PlugInCall.h"
#include "ProgramLog.h"
#include "SysCmds.h"
#include "TelBasic.h"

#include <algorithm>

namespace {
PlugInTable* TableOf(TagTelBasic* flow) {
    LineFiles* files = FilesOf(flow);
    return files ? &files->plugins : nullptr;
}

// The record of one argument: its type, a pointer to its string bytes and the int and double
// slots. A constant's text is passed as a copy (scratch) so that the plug-in cannot change it.
TagDllArg ArgRecord(TagVar& v, std::string& scratch) {
    TagDllArg a{};
    a.type = v.type;
    a.intVal = v.intVal;
    a.dblVal = v.dblVal;
    if (v.type == kVarStr) {
        if (v.readOnly) {
            scratch.assign(v.StrView());
            a.str = scratch.data();
        } else {
            v.strBuf.resize(v.StrView().size());
            a.str = v.strBuf.data();
        }
        // For a string the int slot carries its length plus one: "abc" gives 4, an empty string 1.
        a.intVal = (int32_t)v.StrView().size() + 1;
    }
    return a;
}

// Takes a record back into its variable (see HbPlugIn.h).
void TakeBack(TagVar& v, const TagDllArg& a, size_t passedBytes) {
    if (v.readOnly || v.type == kVarMap || v.type == kVarFunc) return;
    switch (a.type) {
    case HB_ARG_NULL:
        v.type = kVarNull;
        v.intVal = a.intVal;
        v.dblVal = a.dblVal;
        break;
    case HB_ARG_STR: {
        // The plug-in returns a length plus one, held to the bytes that were passed: with 3
        // passed, 3 gives 2 bytes, 10 gives 3, and 0 or less gives an empty string.
        size_t n = a.intVal > 0 ? std::min<size_t>((size_t)a.intVal - 1, passedBytes) : 0;
        if (v.type != kVarStr) n = 0;
        // Copied out first, because the source is the buffer of the very variable being set.
        std::string text(v.strBuf.data(), n);
        v.SetStrLen(text.data(), text.size());
        break;
    }
    case HB_ARG_INT: v.SetInt(a.intVal); break;
    case HB_ARG_DOUBLE: v.SetDouble(a.dblVal); break;
    default: break;   // a map or function type is not taken from a plug-in
    }
}
}  // namespace

int TagDllLoad::Run() {
    PlugInTable* t = TableOf(Flow());
    int r = t ? t->Load(ArgText(*a_[0].get())) : -1;
    a_[1]->SetInt(r);
    return r;
}

// Name and count are read while compiling, so that later calls by name can be found; the slot in
// a_[0] matters only to Run.
TagDllFunction::TagDllFunction(const std::vector<VarSlot>& args, TagTelBasic* flow) : TagLineOper<3>(args) {
    if (PlugInTable* t = TableOf(LineFlowOf(flow))) t->Declare(ArgText(*flow->VarAt(a_[1])), flow->VarAt(a_[2])->ToInt());
}

int TagDllFunction::Run() {
    if (PlugInTable* t = TableOf(Flow())) t->Bind(a_[0]->ToInt(), ArgText(*a_[1].get()), a_[2]->ToInt());
    return 0;
}

int TagDllFree::Run() {
    if (PlugInTable* t = TableOf(Flow())) t->Free(a_[0]->ToInt());
    return 0;
}

int TagDllFreeAll::Run() {
    if (PlugInTable* t = TableOf(Flow())) t->FreeAll();
    return 0;
}

TagDllCall::TagDllCall(std::string name, const std::vector<VarSlot>& args)
    : name_(std::move(name)), args_(args) {}

int TagDllCall::Run() {
    PlugInTable* t = TableOf(LineFlowOf(CurrentFlow()));
    int count = 0;
    TagDllFunc fn = t ? t->GetFunc(name_, count) : nullptr;
    // The bound count decides, not the declared one: a function expecting more arguments would
    // read past the end of the records.
    if (!fn || count != (int)args_.size()) return -1;
    std::vector<TagDllArg> records(args_.size());
    // Sized once up front: records point into these strings, and growing the vector would move
    // them.
    std::vector<std::string> scratch(args_.size());
    std::vector<size_t> passed(args_.size());
    for (size_t i = 0; i < args_.size(); ++i) {
        records[i] = ArgRecord(*args_[i], scratch[i]);
        passed[i] = records[i].type == HB_ARG_STR ? (size_t)records[i].intVal - 1 : 0;
    }
    bool failed = false;
    std::string what;
    int r = CallPlugIn(fn, (int)records.size(), records.data(), failed, what);
    // After a fault the records are not taken back, so types, numbers and lengths set in them are
    // dropped.
    if (failed) {
        if (what.empty()) LogMsgAlwaysF("DllRun Err: %s()", name_.c_str());
        else LogMsgAlwaysF("DllRun Err: %s(): %s", name_.c_str(), what.c_str());
        return r;
    }
    for (size_t i = 0; i < args_.size(); ++i) TakeBack(*args_[i], records[i], passed[i]);
    return r;
}

namespace {
class ServiceParts : public FlowServices {
public:
    explicit ServiceParts(TagTelBasic& flow) : flow_(&flow) {}
    int FindDllFunc(const std::string& name, int& argCount) override {
        PlugInTable* t = TableOf(TagTelBasic::LineFlow(flow_));
        return t ? t->FindDeclared(name, argCount) : -1;
    }
    TagOper* MakeDllCall(const std::string& name, const std::vector<VarSlot>& args) override {
        return new TagDllCall(name, args);
    }

private:
    TagTelBasic* flow_;
};
}  // namespace

std::unique_ptr<FlowServices> MakeFlowServiceParts(TagTelBasic& flow) { return std::make_unique<ServiceParts>(flow); }
