#include "FlowCmds.h"

#include "Clock.h"
#include "EngineText.h"
#include "Keyword.h"
#include "ProgramLog.h"
#include "TelBasic.h"

#include <cstdio>

TagOper* TagEnd::Next() {
    if (!owner) return next;
    if (owner->kind == 'w') return owner;
    return owner->next;
}

int TagReturn::Run() {
    flow_->SetRetVal(*value_);
    return value_->ToInt();
}

int TagCall::Run() {
    if (func_->type != kVarFunc || !func_->func) {
        LogMsgAlwaysF("Var : '%s' is not function-type : [LINE=%d:%s]", func_->name.c_str(), lineNo, sourceText.c_str());
        return -1;
    }
    TagTelBasic* f = func_->func;
    if (f->paramCount != (int)args_.size()) {
        LogMsgAlwaysF("function calling err: '%s()' must '%d' paras, real paras only: %d. [FILE=%s:LINE=%d:%s]",
                      f->funcName.c_str(), f->paramCount, (int)args_.size(), f->fileName.c_str(), lineNo,
                      sourceText.c_str());
        return -2;
    }
    if (f->running.load()) {
        // One parameter set per function: a second run at the same time would share it.
        LogMsgAlwaysF("function '%s()' is running already, call refused. [LINE=%d:%s]", f->funcName.c_str(), lineNo,
                      sourceText.c_str());
        TagVar refused;
        refused.SetInt(-3);
        caller_->SetRetVal(refused);
        return -3;
    }
    for (size_t i = 0; i < args_.size(); ++i) f->params[i].Assign(*args_[i]);
    TagTelBasic* main = f->owner ? f->owner : f;
    main->shownFunc = f;
    Host().ShowName(*f);
    f->RunFunction(caller_);
    for (size_t i = 0; i < args_.size(); ++i) {
        if (!args_[i]->readOnly) args_[i]->Assign(f->params[i]);
        if (f->params[i].type == kVarMap) f->params[i].ResetToZero();
    }
    if (caller_->owner) {
        caller_->owner->shownFunc = caller_;
        Host().ShowName(*caller_);
    }
    TagVar* fr = f->RetVal();
    caller_->SetRetVal(*fr);
    int r = fr->intVal;
    if (fr->type == kVarMap) fr->ResetToZero();   // the caller holds the map now
    return r;
}

int TagClose::Run() {
    TagHbCall* call = flow_->pHbCall;
    if (call && call->CallState() == 2) call->SetCallState(12);
    int r = flow_->lastDialResult;
    flow_->lastDialResult = 0;
    plat::SleepMs(50);
    return r;
}

int TagOnSysQuit::Run() {
    flow_->runMarker = 7;
    return 0;
}

int TagPending::Run() {
    LogMsgAlwaysF("'%s' is not available in this build [LINE=%d]", keyword_.c_str(), lineNo);
    return -1;
}

int TagPrint::Run() {
    if (!flow_->stdOut.IsOpen()) flow_->stdOut.Open("_stdout" + std::to_string(flow_->lineNo) + ".txt");
    std::string text;
    if (value_->type == kVarStr) text.assign(value_->StrView());
    else value_->ToText(text, true);
    return flow_->stdOut.Print(flow_->lineNo, text);
}

int TagSetPrintTo::Run() {
    flow_->stdOut.Open(file_->strBuf.c_str());
    return 0;
}

TagOper* MakeKeywordCommand(int index, TagTelBasic* flow, const std::vector<TagVar*>& args) {
    TagTelBasic* lineFlow = TagTelBasic::LineFlow(flow);
    switch (index) {
    case kKwPrint: return new TagPrint(args[0], lineFlow);
    case kKwSetPrintTo: return new TagSetPrintTo(args[0], lineFlow);
    default: return new TagPending(Keywords().At(index).text);
    }
}
