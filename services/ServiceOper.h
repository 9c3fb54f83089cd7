// Helpers of the service commands that work on their line. The commands derive from
// TagLineOper (engine/OutputCmds.h): each works on the line of the flow that runs it.
#pragma once
#include "OutputCmds.h"

class TagTelBasic;
struct LineFiles;

// True when the flow is told to stop (the line stops, the program quits): waits end then.
bool FlowStopRequested(TagTelBasic* lineFlow);

// The files and plug-ins of the line whose resources the flow owns (made on first use); null for
// a flow outside any line.
LineFiles* FilesOf(TagTelBasic* lineFlow);

// Result of a wait that ended because the flow was told to stop.
constexpr int kServiceStopped = -10;
