#include "SysTimers.h"
#include "SysTimersPtr.h"

#include <cmath>

#include "Clock.h"
#include "RunContext.h"
#include "TelBasic.h"

void SysTimersEnd::operator()(TagSysTimers* timers) const noexcept { delete timers; }

SysTimersPtr MakeSysTimers() { return SysTimersPtr(new TagSysTimers); }

TagTimer::TagTimer(VarSlot function, TagTelBasic* flow)
    : func_(function), flow_(flow), call_(std::make_unique<TagCall>(function)) {
    call_->Init("StartTimer(" + flow->VarAt(function)->name + ")", 0, 0, 'R');
}

void TagTimer::Start(int32_t intervalMs) {
    enabled_ = true;
    interval_ = intervalMs;
    last_ = plat::GetTickCount();
}

int TagTimer::Poll() {
    if (!enabled_) return -1;
    // Unsigned difference: a gap of more than 24.8 days between polls still fires.
    uint32_t elapsed = plat::GetTickCount() - last_;
    if (interval_ > 0 && elapsed < (uint32_t)interval_) return 0;
    // A function that is running now (the timer was polled from its own commands' flow) fires
    // once it has returned.
    const TagVar* const func = flow_->VarAt(func_);
    if (func->type == kVarFunc && func->func && func->func->run.running.load()) return 0;
    {
        const CurrentFlowScope caller(flow_);
        call_->Run();
    }
    last_ = plat::GetTickCount();
    return 1;
}

int TagSysTimers::Add(VarSlot slot, TagTelBasic* flow) {
    const TagVar* const function = flow->VarAt(slot);
    if (!function || function->type != kVarFunc || !function->func) return -1;
    auto it = timers_.find(function->name);
    if (it != timers_.end()) return 0;
    timers_.emplace(function->name, std::make_unique<TagTimer>(slot, flow));
    return 1;
}

TagTimer* TagSysTimers::Find(const TagVar& var) {
    auto it = timers_.find(var.name);
    return it == timers_.end() ? nullptr : it->second.get();
}

int TagSysTimers::Start(const TagVar& function, int32_t intervalMs) {
    TagTimer* t = Find(function);
    if (!t) return -1;
    t->Start(intervalMs);
    armed_ = true;
    return 0;
}

int TagSysTimers::Stop(const TagVar& var) {
    if (var.type == kVarInt && var.intVal == 0) {
        for (auto& kv : timers_) kv.second->Stop();
        return 0;
    }
    TagTimer* t = Find(var);
    if (!t) return -1;
    t->Stop();
    return 0;
}

int TagSysTimers::Poll() {
    if (busy_ || timers_.empty()) return 0;
    busy_ = true;
    for (auto& kv : timers_) kv.second->Poll();
    busy_ = false;
    return 0;
}

TagSysTimers* TimersOf(TagTelBasic* flow) {
    TagTelBasic* f = flow->MainFlow();
    if (!f->isChild) f = TagTelBasic::LineFlow(flow);
    return f->timers.get();
}

TagStartTimer::TagStartTimer(const std::vector<VarSlot>& args, TagTelBasic* flow) : TagFuncOper<2>(args) {
    if (TagSysTimers* timers = TimersOf(flow)) timers->Add(a_[0], flow);
}

int TagStartTimer::Run() {
    const TagVar* func = a_[0].get();
    TagSysTimers* const timers = TimersOf(CurrentFlow());
    if (!timers || func->type != kVarFunc) return -1;
    const double seconds = a_[1]->ToDouble();
    if (!std::isfinite(seconds)) return -1;   // no interval to count
    double ms = seconds * 1000.0;
    if (ms > 2147483647.0) ms = 2147483647.0;
    if (ms < -2147483648.0) ms = -2147483648.0;
    return timers->Start(*func, (int32_t)ms);
}

int TagStopTimer::Run() {
    TagSysTimers* const timers = TimersOf(CurrentFlow());
    return timers ? timers->Stop(*a_[0].get()) : -1;
}
