/*
 * Runs the output commands against the line flow of whichever flow is running, so one compiled
 * command can serve several lines.
 */
#include "OutputCmds.h"

#include "EngineHost.h"
#include "TelBasic.h"

TagTelBasic* LineFlowOf(TagTelBasic* flow) { return TagTelBasic::LineFlow(flow); }

int TagPrint::Run() {
    TagVar* value = a_[0].get();
    if (!Flow()->Line().stdOut.IsOpen()) Flow()->Line().stdOut.Open("_stdout" + std::to_string(Flow()->lineNo) + ".txt");
    std::string text;
    if (value->type == kVarStr) text.assign(value->StrView());
    else value->ToText(text, true);
    return Flow()->Line().stdOut.Print(Flow()->lineNo, text);
}

int TagSetPrintTo::Run() {
    Flow()->Line().stdOut.Open(a_[0]->strBuf.c_str());
    return 0;
}

int TagDispInfo::Run() { return Host().SetLineDispInfo(Flow()->lineNo, a_[0]->ToInt(), a_[1]->Text(false)); }

int TagSetDispColor::Run() {
    Host().SetLineDispColor(Flow()->lineNo, a_[0]->ToInt(), a_[1]->ToInt());
    return 0;
}

// The new setting is also the command's result.
int TagSetDispKeys::Run() {
    Flow()->Line().dispKeys = a_[0]->ToInt();
    return Flow()->Line().dispKeys;
}
