// Key commands of a line: collecting keypad digits into a variable (from the call, or on a
// virtual line from the keys typed into the line's keys cell), sending digits, and the rules of
// collection (end key, inter-key time, "*" read as ".").
#pragma once
#include "CallOper.h"

HB_CALL_OPER(TagGetKeys, 3);
HB_CALL_OPER(TagPcGetKeys, 3);
HB_CALL_OPER(TagClearKeys, 0);
HB_CALL_OPER(TagSetKeyTime, 1);
HB_CALL_OPER(TagSetKeys, 1);
HB_CALL_OPER(TagKeysLen, 1);
HB_CALL_OPER(TagPcSetKeys, 2);
HB_CALL_OPER(TagSetStarToPoint, 1);
HB_CALL_OPER(TagSetEndKey, 1);

// "GetKeys(": from the call, or from the keys cell on a virtual line.
TagOper* MakeGetKeys(TagTelBasic* flow, const std::vector<VarSlot>& args);

// The keys cell of each line (GetMonitorKeys, SetMonitorKeys) is the line monitor's.
#include "LineMonitor.h"
