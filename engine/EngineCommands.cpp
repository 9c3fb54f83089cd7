// The engine's own commands: flow-level commands, functions, timers, output and flows.
#include "DateFuncsCmds.h"
#include "FlowCmds.h"
#include "Keyword.h"
#include "OutputCmds.h"
#include "RegexFuncsCmds.h"
#include "StrFuncsCmds.h"
#include "SysCmds.h"
#include "SysTimers.h"

namespace {
using kw::Make;
using kw::MakeIn;

// clang-format off
constexpr CommandBinding kEngineCommands[] = {
    {"IsSysQuit(", Make<TagIsSysQuit>},
    {"Exit(", Make<TagExit>},
    {"Assert(", Make<TagAssert>},
    {"StartTimer(", MakeIn<TagStartTimer>},
    {"StopTimer(", Make<TagStopTimer>},
    {"Type(", Make<TagType>},
    {"Int(", Make<TagInt>},
    {"Float(", Make<TagFloat>},
    {"Str(", Make<TagStr>},
    {"Strlen(", Make<TagStrlen>},
    {"Substr(", Make<TagSubstr>},
    {"Datetime(", Make<TagDatetime>},
    {"GetTick(", Make<TagGetTick>},
    {"AfterDaysDate(", Make<TagAfterDaysDate>},
    {"Trim(", Make<TagTrim>},
    {"Asc(", Make<TagAsc>},
    {"Chr(", Make<TagChr>},
    {"Replstr(", Make<TagReplstr>},
    {"Repeatstr(", Make<TagRepeatstr>},
    {"Strstr(", Make<TagStrstr>},
    {"StrstrEx(", Make<TagStrstrEx>},
    {"Strcmp(", Make<TagStrcmp>},
    {"Len(", Make<TagStrlen>},
    {"GetMapItem(", Make<TagGetMapItem>},
    {"Rand(", Make<TagRand>},
    {"AnlyStr(", Make<TagAnlyStr>},
    {"Eval(", Make<TagEval>},
    {"StrToUnicode(", Make<TagStrToUnicode>},
    {"UnicodeToStr(", Make<TagUnicodeToStr>},
    {"Hex(", Make<TagHex>},
    {"Upper(", Make<TagUpper>},
    {"Lower(", Make<TagLower>},
    {"Time(", Make<TagTime>},
    {"GetDateStr(", Make<TagGetDateStr>},
    {"MakeTime(", Make<TagMakeTime>},
    {"Ereg(", Make<TagEreg>},
    {"EregRepl(", Make<TagEregRepl>},
    {"EregSplit(", Make<TagEregSplit>},
    {"SetDispKeys(", Make<TagSetDispKeys>},
    {"Sleep(", Make<TagSleep>},
    {"IntToNetstr(", Make<TagIntToNetstr>},
    {"NetstrToInt(", Make<TagNetstrToInt>},
    {"DispInfo(", Make<TagDispInfo>},
    {"SetDispColor(", Make<TagSetDispColor>},
    {"RunHbs(", Make<TagRunHbs>},
    {"SetRunHbsEnvt(", Make<TagSetRunHbsEnvt>},
    {"RunLine(", MakeIn<TagRunLine>},
    {"Print(", Make<TagPrint>},
    {"SetPrintTo(", Make<TagSetPrintTo>},
};
// clang-format on
constexpr CommandTable kEngineTable = MakeCommandTable("engine", kEngineCommands);
}  // namespace

// Gives access to the compile-time table that pairs a command's source text, opening parenthesis
// included, with the function that builds its object. Strlen and Len share one class, so a change
// to it alters both. StartTimer and RunLine are bound through MakeIn, the others through Make. The
// table has static storage, so the reference stays valid while the program runs.
const CommandTable& EngineCommands() { return kEngineTable; }

// Builds the command object for a recognised keyword, passing the flow and the argument slots to
// its maker. A keyword whose maker is null still yields an object, a TagPending that receives only
// the keyword's text; flow and args then go unused. Nothing here keeps the new pointer, so the
// caller must take charge of it.
TagOper* MakeKeywordCommand(const RecKeyword& kw, TagTelBasic* flow, const std::vector<VarSlot>& args) {
    if (kw.make) return kw.make(flow, args);
    return new TagPending(kw.text);
}
