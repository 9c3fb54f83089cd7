#include "DateFuncsCmds.h"

#include "Clock.h"
#include "DateFuncs.h"
#include "EngineHost.h"
#include "Keyword.h"
#include "ProgramLog.h"
#include "TelBasic.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <tuple>

using namespace flowfn;

int TagDatetime::Run() {
    DateParts p = LocalDateParts(std::time(nullptr));
    a_[0]->SetInt(p.year);
    a_[1]->SetInt(p.month);
    a_[2]->SetInt(p.day);
    a_[3]->SetStr(p.hhmmss.c_str());
    a_[4]->SetInt(p.weekday);
    return p.Ymd();
}

int TagAfterDaysDate::Run() {
    TagVar* date = a_[0];
    int32_t start = date->type == kVarStr ? date->ToInt() : date->intVal;
    auto r = AfterDaysDate(start, a_[1]->intVal, std::time(nullptr));
    if (!r) return -1;  // no such month, or a date past what a script integer holds
    a_[2]->SetStr(r->text.c_str());
    return r->ymd;
}

int TagGetTick::Run() {
    int32_t t = TickCount();
    a_[0]->SetInt(t);
    return t;
}

int TagTime::Run() { return NowSeconds(); }

int TagGetDateStr::Run() {
    TagVar* format = a_[0];
    if (format->type != kVarStr) return -1;
    int64_t t = a_[1]->type == kVarNull ? static_cast<int64_t>(std::time(nullptr)) : a_[1]->ToInt();
    auto text = FormatTime(format->StrView(), t, a_[2]->ToInt() != 0);
    if (!text) return -1;
    a_[3]->SetStr(text->c_str());
    return 0;
}

int TagMakeTime::Run() {
    return MakeLocalTime(a_[0]->ToInt(), a_[1]->ToInt(), a_[2]->ToInt(), a_[3]->ToInt(), a_[4]->ToInt(),
                         a_[5]->ToInt(), std::time(nullptr));
}

int TagRand::Run() {
    int32_t v = NextRand();
    a_[0]->SetInt(v);
    return v;
}

TagAssert::TagAssert(const std::vector<TagVar*>& args, TagTelBasic* flow)
    : TagFuncOper<1>(args), lineFlow_(TagTelBasic::LineFlow(flow)) {}

int TagAssert::Run() {
    int32_t v = a_[0]->ToInt();
    if (v != 0) return v;
    char text[1400];
    if (lineFlow_ && Host().IsLineDebugged(lineFlow_->lineNo)) {
        std::snprintf(text, sizeof text, "Assert Failed: line=%d, '%s'", lineNo, sourceText.c_str());
        Host().ShowErrorBox("Stop for Assert", text);
        lineFlow_->SetBreakMode(true);
        lineFlow_->WaitStep();
    } else {
        std::snprintf(text, sizeof text, "lcnt=%d, Assert Failed: line=%d", lineFlow_ ? lineFlow_->lineNo : 0,
                      lineNo);
        LogMsgAlways(text);
    }
    return 0;
}

TagRunLine::TagRunLine(const std::vector<TagVar*>& args, TagTelBasic* flow)
    : TagFuncOper<1>(args), lineFlow_(TagTelBasic::LineFlow(flow)) {
    // The text may call any script function, so none may be dropped as never called.
    if (lineFlow_) lineFlow_->SetPruneFunctions(0);
}

namespace {
// Statements that only make sense inside a script file's structure.
bool IsStructural(const RecKeyword* kw) {
    if (!kw) return false;
    if (kw->index == kKwFunction || kw->index == kKwInclude || kw->index == kKwConst ||
        kw->index == kKwOnSysQuit)
        return true;
    return std::strchr("Eiewscdbofrnx{}", kw->kind) != nullptr;
}
}  // namespace

int TagRunLine::Run() {
    TagTelBasic* f = lineFlow_;
    if (!f) return -999;
    std::string text(a_[0]->strBuf.c_str());
    size_t head = text.find_first_not_of(" \t");
    if (head == std::string::npos) return 0;
    int consumed = 0;
    if (IsStructural(Keywords().FindStatement(text.c_str() + head, &consumed)) ||
        text.find("/*") != std::string::npos || text.find("*/") != std::string::npos) {
        LogMsgAlwaysF("RunLine('%s') is no single statement [LINE=%d]", text.c_str(), lineNo);
        return -999;
    }
    // What the compiler may touch: the command chain, the temporaries' counter and its block state.
    const size_t count = f->ops.size();
    TagOper* lastNext = count > 0 ? f->ops.back()->next : nullptr;
    TagTelBasic* counterFlow = f->owner ? f->owner : f;
    const int savedCounter = counterFlow->tempCounter;
    const int savedDepth = f->depth;
    auto stacks = std::make_tuple(f->ifStack, f->switchStack, f->whileStack, f->braceStack, f->funcStack,
                                  f->commentStack);

    int r = f->CompileLine(text, lineNo) < 0 ? -999 : 0;
    if (r == 0 && f->ops.size() > count) {
        TagOper* op = f->ops.back();
        op->RunArgs();
        r = op->Run();
    }
    while (f->ops.size() > count) {
        TagOper* op = f->ops.back();
        f->ops.pop_back();
        op->DeleteArgs();
        delete op;
    }
    if (count > 0) f->ops.back()->next = lastNext;
    counterFlow->tempCounter = savedCounter;
    f->depth = savedDepth;
    std::tie(f->ifStack, f->switchStack, f->whileStack, f->braceStack, f->funcStack, f->commentStack) = stacks;
    return r;
}

TagSleep::TagSleep(const std::vector<TagVar*>& args, TagTelBasic* flow)
    : TagFuncOper<1>(args), lineFlow_(TagTelBasic::LineFlow(flow)) {}

int TagSleep::Run() {
    constexpr int64_t kPollMs = 10;
    double ms = a_[0]->ToDouble() * 1000.0;
    // A negative wait never ends by time, like a wait of 0.
    int64_t waitMs = !(ms >= 1.0) ? 0 : ms >= 9.0e15 ? INT64_MAX : static_cast<int64_t>(ms);
    const int64_t start = plat::NowMs();
    bool talked = false;
    for (;;) {
        if (!lineFlow_ || lineFlow_->stopFlag) break;
        TagHbCall* call = lineFlow_->pHbCall;
        if (call) {
            if (call->IsStopped()) break;
            int state = call->CallState();
            if (state == 1) talked = true;
            else if (state == 2 && talked) break;
        }
        int64_t left = kPollMs;
        if (waitMs > 0) {
            int64_t elapsed = plat::NowMs() - start;
            if (elapsed > waitMs) break;
            left = std::min<int64_t>(kPollMs, waitMs - elapsed + 1);
        }
        plat::SleepMs(left);
    }
    return 0;
}
