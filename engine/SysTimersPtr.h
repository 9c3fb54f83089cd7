// How a flow holds its script timers: the table is made and ended in SysTimers.cpp, so that the
// flow object needs no more than this.
#pragma once
#include <memory>

class TagSysTimers;

struct SysTimersEnd {
    void operator()(TagSysTimers* timers) const noexcept;
};
using SysTimersPtr = std::unique_ptr<TagSysTimers, SysTimersEnd>;
SysTimersPtr MakeSysTimers();
