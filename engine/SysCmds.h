// Flow-level system commands: "Exit(", "IsSysQuit(", "Eval(", "RunHbs(", "SetRunHbsEnvt(".
#pragma once
#include "Oper.h"

class TagTelBasic;

HB_FUNC_OPER(TagExit, 1);

HB_FUNC_OPER(TagIsSysQuit, 1);

// Evaluates a text as an expression at run time into the flow's _retVal (kind 'R'). The
// temporaries and constants it makes go with the evaluation.
HB_FUNC_OPER(TagEval, 1);

// Compiles a script and runs it as a child flow of the line's main flow, on the same line.
HB_FUNC_OPER(TagRunHbs, 1);

HB_FUNC_OPER(TagSetRunHbsEnvt, 1);

// The text of a text argument: a string's bytes, any other value as text.
std::string ArgText(const TagVar& v);
