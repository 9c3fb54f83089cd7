// The command factory: the keyword's index selects the command class, which is given the
// argument values in argument order and the context its keyword needs.
#include "CommandFactory.h"
#include "FlowCmds.h"
#include "Keyword.h"
#include "StrFuncsCmds.h"
#include "SysCmds.h"
#include "SysTimers.h"
#include "TelBasic.h"

#include <cstring>

namespace {

// Each value is an index into the table behind Keywords(), so a change in that table's order must
// be matched here, or a keyword gets another one's class.
enum : int {
    kStartTimer = 22, kStopTimer = 23, kLen = 41, kSetDispKeys = 79, kGetKeys = 96, kSetOnSipGetAccPwd = 113,
    kSetOnSipGetAccPwdIp = 114, kSetOnSipRegisterNotify = 115, kPlayNumber = 145, kStop = 156, kTxtSpeak = 162,
    kPcTxtSpeak = 163, kTxtSpeakToFile = 164, kPcGetKeys = 200, kPcPlayNumber = 201, kDispInfo = 202,
    kSetDispColor = 203, kRunHbs = 220, kSetRunHbsEnvt = 221, kPlsToHbs = 274,
};

// The line type of the line the flow belongs to (a script function's main flow's line).
int LineTypeOf(TagTelBasic* flow) {
    // A child flow has its line through its parent, so one step up is taken after the main flow is
    // found. A flow without a line gives -1, which callers must keep apart from type 0.
    TagTelBasic* main = flow->MainFlow();
    if (main->isChild && main->parent) main = main->parent;
    return main->pHbCall ? main->pHbCall->LineType() : -1;
}

}  // namespace

// soundCardOut may be null. The card is reset to -1 first, so a result of 0 or 1 comes only from
// the number and text playing keywords.
std::string CommandClassName(int index, TagTelBasic* flow, int* soundCardOut) {
    int dummy = -1;
    int& soundCard = soundCardOut ? *soundCardOut : dummy;
    soundCard = -1;
    const bool pcLine = LineTypeOf(flow) == 0;
    switch (index) {
    case kLen: return "TagStrlen";
    case kGetKeys: return pcLine ? "TagPcGetKeys" : "TagGetKeys";
    case kPlayNumber: soundCard = pcLine ? 1 : 0; return "TagPlayNumber";
    case kPcPlayNumber: soundCard = 1; return "TagPlayNumber";
    case kTxtSpeak: soundCard = pcLine ? 1 : 0; return "TagTxtSpeak";
    case kPcTxtSpeak: soundCard = 1; return "TagTxtSpeak";
    case kTxtSpeakToFile: return "TxtSpeakToFile";
    case kStop: return "TagStopPlay";
    case kPlsToHbs: return "TagRunPls";
    case kSetOnSipGetAccPwd: return "TagSipOnGetAccPwd";
    case kSetOnSipGetAccPwdIp: return "TagSipOnGetAccPwdIp";
    case kSetOnSipRegisterNotify: return "TagSipOnRegisterNotify";
    default: break;
    }
    // Any other class name is built from the keyword's text less one closing "(": a text "Abc("
    // gives "TagAbc".
    std::string text = Keywords().At(index).text;
    if (!text.empty() && text.back() == '(') text.pop_back();
    return "Tag" + text;
}

// The vector must hold as many values as the chosen case reads, two for kStartTimer, for example.
// Timers and eval take the flow itself, while commands that act on the line take lineFlow.
TagOper* MakeKeywordCommand(int index, TagTelBasic* flow, const std::vector<TagVar*>& a) {
    TagTelBasic* lineFlow = TagTelBasic::LineFlow(flow);
    switch (index) {
    case kKwIsSysQuit: return new TagIsSysQuit(a[0], lineFlow);
    case kKwExit: return new TagExit(a[0]);
    case kStartTimer: return new TagStartTimer(a[0], a[1], flow);
    case kStopTimer: return new TagStopTimer(a[0], flow);
    case kKwEval: return new TagEval(a[0], flow);
    case kSetDispKeys: return new TagSetDispKeys(a[0], lineFlow);
    case kDispInfo: return new TagDispInfo(flow->lineNo, a[0], a[1]);
    case kSetDispColor: return new TagSetDispColor(flow->lineNo, a[0], a[1]);
    case kRunHbs: return new TagRunHbs(a[0], lineFlow);
    case kSetRunHbsEnvt: return new TagSetRunHbsEnvt(a[0], lineFlow);
    case kKwPrint: return new TagPrint(a[0], lineFlow);
    case kKwSetPrintTo: return new TagSetPrintTo(a[0], lineFlow);
    default: break;
    }
    // A null here means that no function command is made for this index, and the keyword falls
    // through to a TagPending that carries its text, class name and sound card.
    if (TagOper* op = MakeFunctionCommand(index, flow, a)) return op;
    int soundCard = -1;
    std::string cls = CommandClassName(index, flow, &soundCard);
    return new TagPending(Keywords().At(index).text, cls, soundCard);
}
