#include "OutputCmds.h"

#include "EngineHost.h"
#include "TelBasic.h"

TagTelBasic* LineFlowOf(TagTelBasic* flow) { return TagTelBasic::LineFlow(flow); }

int TagPrint::Run() {
    TagVar* value = a_[0];
    if (!flow_->Line().stdOut.IsOpen()) flow_->Line().stdOut.Open("_stdout" + std::to_string(flow_->lineNo) + ".txt");
    std::string text;
    if (value->type == kVarStr) text.assign(value->StrView());
    else value->ToText(text, true);
    return flow_->Line().stdOut.Print(flow_->lineNo, text);
}

int TagSetPrintTo::Run() {
    flow_->Line().stdOut.Open(a_[0]->strBuf.c_str());
    return 0;
}

int TagDispInfo::Run() { return Host().SetLineDispInfo(flow_->lineNo, a_[0]->ToInt(), a_[1]->Text(false)); }

int TagSetDispColor::Run() {
    Host().SetLineDispColor(flow_->lineNo, a_[0]->ToInt(), a_[1]->ToInt());
    return 0;
}

int TagSetDispKeys::Run() {
    flow_->Line().dispKeys = a_[0]->ToInt();
    return flow_->Line().dispKeys;
}
