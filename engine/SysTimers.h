// Script timers: named timers that call a script function periodically. They are polled by the
// run loop between commands, on the line's own thread; a due timer calls its function right
// there.
#pragma once
#include "FlowCmds.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class TagTelBasic;

class TagTimer {
public:
    // The call runs the function (the variable at slot function of flow) without arguments in
    // that flow.
    TagTimer(VarSlot function, TagTelBasic* flow);
    void Start(int32_t intervalMs);
    void Stop() { enabled_ = false; }
    // -1 disabled, 0 not yet due, 1 fired.
    int Poll();
    bool Enabled() const { return enabled_; }
    int32_t Interval() const { return interval_; }

private:
    uint32_t last_ = 0;
    int32_t interval_ = 1000;
    bool enabled_ = false;
    VarSlot func_;
    TagTelBasic* flow_;   // the caller of the function: the flow that declared the timer
    std::unique_ptr<TagCall> call_;
};

class TagSysTimers {
public:
    // -1 the variable (at slot function of flow) holds no function; 0 a timer of that name
    // exists; 1 added (disabled).
    int Add(VarSlot function, TagTelBasic* flow);
    TagTimer* Find(const TagVar& var);
    // -1 no timer of that name; 0 started.
    int Start(const TagVar& function, int32_t intervalMs);
    // The integer 0 stops every timer; -1 no timer of that name; 0 stopped.
    int Stop(const TagVar& var);
    // Polls every timer once, in name order; nothing while a poll is already running.
    int Poll();
    size_t Size() const { return timers_.size(); }
    // Whether a timer was ever started: until then polling has nothing to do.
    bool Armed() const { return armed_; }

private:
    std::map<std::string, std::unique_ptr<TagTimer>> timers_;
    bool busy_ = false;
    bool armed_ = false;
};

// "StartTimer(" (function, seconds) and "StopTimer(" (function or 0) on the timer table of the
// flow that runs them.
// A "StartTimer(" declares its timer in the table of the flow it is compiled in.
class TagStartTimer : public TagFuncOper<2> {
public:
    TagStartTimer(const std::vector<VarSlot>& args, TagTelBasic* flow);
    int Run() override;
};

class TagStopTimer : public TagFuncOper<1> {
public:
    using TagFuncOper<1>::TagFuncOper;
    int Run() override;
};

// The timer table that the timer commands of a flow use: the line flow's, except in a child flow
// of "RunHbs(", whose timers call its own functions and so end with it.
TagSysTimers* TimersOf(TagTelBasic* flow);
