// The display timer's pass over the lines, apart from the widgets: blocked lines (every line,
// every tick), talking lines and their talk time, the alarm count for the tray, and the counts
// line.
#pragma once
#include "LineMonitor.h"
#include "ShellTexts.h"

// What the pass reads of the line manager.
class LineStatusSource {
public:
    virtual ~LineStatusSource() = default;
    // The blocked flag of a line with a flow, or -1.
    virtual int BlockState(int line) = 0;
    // Whether the line talks, with the seconds so far.
    virtual bool TalkTime(int line, int& seconds) = 0;
    virtual shelltext::Counts Counts() = 0;
};

// One pass over the monitor's lines; returns the alarm count (lines that block in this tick,
// and lines whose flow ended or failed to load). Stops early when stop becomes true.
int CheckLines(TagMonitor& mon, LineStatusSource& src, bool dispTalkTime, const bool& stop);
