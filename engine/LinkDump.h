// A readable table of how a compiled flow's commands are linked (test tool).
#pragma once
#include <string>

class TagTelBasic;

// One row per command: index, kind letter, next, jump target (-1: none), and for "if(" and
// "else if(" the else-branch, for "switch(" the case targets. The jump target is the then-branch
// of an if, the body of a loop, the default block of a switch, the loop of break and continue,
// and the companion brace of "{" and "}". Each script function follows under "function NAME:".
std::string DumpLinks(const TagTelBasic& flow);
