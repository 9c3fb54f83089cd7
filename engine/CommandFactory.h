// The command factory's choice of class for a keyword (MakeKeywordCommand in FlowCmds.h builds
// the command).
#pragma once
#include <string>

class TagTelBasic;

// The class a keyword builds in the flow being compiled: "Tag" and the keyword without its "(",
// with the exceptions of the keyword table (a line of line type 0 takes the sound-card forms).
// soundCard receives the sound-card flag of "TxtSpeak(" and "PlayNumber(" and their "Pc" forms,
// -1 for every other keyword.
std::string CommandClassName(int keywordIndex, TagTelBasic* flow, int* soundCard);
