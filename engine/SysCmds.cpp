#include "SysCmds.h"

#include "Clock.h"
#include "EngineHost.h"
#include "Expression.h"
#include "ProgramLog.h"
#include "RunContext.h"
#include "SingleInstance.h"
#include "TelBasic.h"

#include <memory>

std::string ArgText(const TagVar& v) {
    if (v.type == kVarStr) return std::string(v.StrView());
    return v.Text(false);
}

int TagExit::Run() {
    int v = a_[0]->ToInt();
    if (v != 0) {
        // Another program may wait on this event to end with us; it is never created here.
        plat::SleepMs(200);
        plat::NamedEvent::Set("AutoRun Quit");
    }
    Host().RequestExit(v);
    return v;
}

int TagIsSysQuit::Run() {
    int r = TagTelBasic::LineFlow(CurrentFlow())->IsQuit() ? 1 : 0;
    TagVar v;
    v.SetInt(r);
    a_[0]->Assign(v);
    return r;
}

int TagEval::Run() {
    TagTelBasic* const flow = CurrentFlow();
    const std::string text = ArgText(*a_[0].get());
    RunTimeCompile scope(flow);
    std::vector<CalcStep> steps;
    std::string err, warn;
    {
        std::lock_guard<std::mutex> g(flow->ListLock());
        TagComplexExpre ce(text, flow, "_tempVal", steps, err, warn);
    }
    if (err.empty()) {
        for (const CalcStep& s : steps) RunCalcStep(s);
        flow->SetRetVal(*flow->run.vars[0]);
    } else {
        LogMsg(("Eval(" + text + ") :" + err + "," + warn).c_str());
        flow->SetRetVal(TagVar());
    }
    TagVar* rv = flow->RetVal();
    return rv ? rv->intVal : 0;
}

int TagRunHbs::Run() {
    const std::string file = ArgText(*a_[0].get());
    TagTelBasic* main = TagTelBasic::LineFlow(CurrentFlow());
    if (main->run.live->nestedRuns >= kMaxNestedRuns) {
        LogMsgAlwaysF("RunHbs('%s') nested more than %d deep, refused [LINE=%d]", file.c_str(), kMaxNestedRuns, Line());
        return -999;
    }
    NestedRun nested(main);
    auto child = std::make_unique<TagTelBasic>(file, main->lineNo, main->pHbCall, main);
    if (child->initRet != 0) {
        LogMsgAlwaysF("RunHbs('%s') err: [LINE=%d]", file.c_str(), Line());
        return -999;
    }
    // The child works on the line's settings; the line gets its own back afterwards.
    FlowLineSettings& set = main->Line();
    std::string dirs[3] = {set.sndDirs[0], set.sndDirs[1], set.sndDirs[2]};
    const int lan = set.lanIndex;
    const int brk = set.breakOnKey;
    const char endKey = set.endKey;
    const std::string timeoutVoc = set.timeoutVoc;
    const std::string sndExt = set.sndExt;
    child->run.runOnce = main->run.runOnce.load();   // the test tool's single pass holds for children
    int r = child->RunFlow();
    for (int i = 0; i < 3; ++i) set.sndDirs[i] = dirs[i];
    set.lanIndex = lan;
    set.breakOnKey = brk;
    set.endKey = endKey;
    set.timeoutVoc = timeoutVoc;
    set.sndExt = sndExt;
    return r;
}

int TagSetRunHbsEnvt::Run() {
    int v = a_[0]->ToInt();
    TagTelBasic::LineFlow(CurrentFlow())->Line().hbsEnv = v != 0 ? 1 : 0;
    return v;
}
