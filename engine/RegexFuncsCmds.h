// "Ereg(", "EregRepl(" and "EregSplit(". The running flow keeps each command's last compiled
// pattern (RegexCache), so a statement in a loop compiles its pattern once.
#pragma once
#include "RegexFuncs.h"
#include "StrFuncsCmds.h"

HB_COMPUTE_OPER(TagEreg, 4);

HB_COMPUTE_OPER(TagEregRepl, 4);

HB_COMPUTE_OPER(TagEregSplit, 3);
